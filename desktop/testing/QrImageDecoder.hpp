#pragma once
/// Reads the QR code in an image file with zbarimg, for tests.
///
///   EXPECT_EQ(decodeQrImage("/tmp/screen.png"), link);
///
/// Thread-safety: safe from any thread.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

/// The text of the image's QR code, "" when none is found or zbarimg fails.
inline std::string decodeQrImage(const std::filesystem::path& image) {
    const std::string command = "zbarimg --quiet --raw '" + image.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> zbar{popen(command.c_str(), "r"), pclose};
    if (!zbar) return "";
    std::string text;
    char buffer[256];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, zbar.get())) text.append(buffer, read);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
