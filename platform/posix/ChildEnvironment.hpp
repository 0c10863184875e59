#pragma once
/// Variables the program sets for itself alone, and the environment the
/// programs it starts get instead: the user's, as it was before the program
/// changed it.
///
///   int main() { kestrova::platform::setForThisProcessOnly("GDK_GL", "disable"); ... }
///   kestrova::platform::ChildEnvironment environment;  // in the parent, before the fork
///   ::execve(path, argv, environment.variables());
///
/// Thread-safety: set at start, before any other thread runs: a change to the
/// environment beside a thread that reads it (getenv) is a data race. Nothing
/// changes it afterwards, so a copy may be made on any thread.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kestrova::platform {

namespace detail {
/// A variable the program set for itself, and the value the user had given it.
struct OwnVariable {
    std::string name;
    std::optional<std::string> usersValue;
};
inline std::vector<OwnVariable> ownVariables;
}  // namespace detail

/// Sets `name` to `value` for this process; its children get the user's
/// value, or no such variable when the user had none. Once per name.
inline void setForThisProcessOnly(const char* name, const char* value) {
    const char* users = std::getenv(name);
    detail::ownVariables.push_back({name, users != nullptr ? std::optional<std::string>(users) : std::nullopt});
    ::setenv(name, value, 1);
}

/// A copy of the process's environment with each of its own variables as the user had it.
class ChildEnvironment {
public:
    ChildEnvironment() {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable = *entry;
            if (!isOwn(variable.substr(0, variable.find('=')))) variables_.emplace_back(variable);
        }
        for (const detail::OwnVariable& own : detail::ownVariables) {
            if (own.usersValue) variables_.push_back(own.name + "=" + *own.usersValue);
        }
        for (std::string& variable : variables_) pointers_.push_back(variable.data());
        pointers_.push_back(nullptr);
    }
    // The pointers lead into the strings, which a copy or a move would not keep in place.
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    /// "name=value" entries ending with a null, as execve takes them; valid while this object lives.
    char** variables() noexcept { return pointers_.data(); }

private:
    static bool isOwn(std::string_view name) {
        return std::any_of(detail::ownVariables.begin(), detail::ownVariables.end(),
                           [name](const detail::OwnVariable& own) { return own.name == name; });
    }

    std::vector<std::string> variables_;
    std::vector<char*> pointers_;
};

}  // namespace kestrova::platform
