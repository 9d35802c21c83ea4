#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The messages delivered into the maildir (its "new" folder), oldest first,
// once there are at least count of them or timeoutMs has passed: the caller
// compares the number it gets. Each is the raw file as the server wrote it,
// its own trace fields (Return-Path, Received, ...) at the top, LF line ends.
std::vector<std::string> WaitForMaildirMessages(const std::string& maildir, std::size_t count,
                                                int timeoutMs);

}  // namespace test_support
