#pragma once
/// For tests of what children inherit: the process as the program leaves it
/// at start, with variables of the user's and two the program set for itself
/// alone: one the user had given a value of their own, and one the user did
/// not have.
///
///   const bool ownVariablesSet = kestrova::platform::setOwnVariablesAsTheProgramDoes();  // before main
///   // a child started now that runs `printVariables` in a shell must print `asTheUserHadThem`
///
/// Thread-safety: call before any thread starts, for one from a namespace-scope initialiser.

#include <stdlib.h>

#include <string_view>

#include "platform/posix/ChildEnvironment.hpp"

namespace kestrova::platform {

/// A shell command that prints the three variables, "unset" for one it lacks.
inline constexpr std::string_view printVariables =
    "echo \"${KESTROVA_USER_ONLY-unset} ${KESTROVA_USER_AND_PROGRAM-unset} ${KESTROVA_PROGRAM_ONLY-unset}\"";
/// What it prints in a child that gets the user's environment.
inline constexpr std::string_view asTheUserHadThem = "kept mine unset\n";
/// The value the program gives its own two.
inline constexpr const char* programsValue = "program";

inline bool setOwnVariablesAsTheProgramDoes() {
    ::setenv("KESTROVA_USER_ONLY", "kept", 1);
    ::setenv("KESTROVA_USER_AND_PROGRAM", "mine", 1);
    ::unsetenv("KESTROVA_PROGRAM_ONLY");
    setForThisProcessOnly("KESTROVA_USER_AND_PROGRAM", programsValue);
    setForThisProcessOnly("KESTROVA_PROGRAM_ONLY", programsValue);
    return true;
}

}  // namespace kestrova::platform
