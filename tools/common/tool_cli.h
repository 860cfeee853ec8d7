// Command-line conventions of the host programs: exit status 0 on success, 2
// for a usage error, 1 for any other failure; errors are one line on
// standard error that starts with the program's name.
#pragma once

#include <string>

namespace touchtools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "touchreplay 1.0 (touch algorithm 4.0.0)"
std::string versionText(const std::string& program);

// Sets the engine's log level for the run (before the engine logs anything).
// false for a level outside 0 .. 100.
bool setLogLevel(int level);

// Prints "program: message" on standard error.
void printError(const std::string& program, const std::string& message);
// The same, returning `status` for main to end with.
int failWith(const std::string& program, const std::string& message, int status = kExitFailure);

// Ends a run with `status` once everything printed on standard output has
// reached it; a lost write is an error line and status 1.
int finish(const std::string& program, int status);

// A JSON string literal of s: quotes and backslashes escaped, control
// characters as \uXXXX.
std::string jsonString(const std::string& s);

}  // namespace touchtools
