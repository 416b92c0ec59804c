// Runs a program of the build as a child process and collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport
{
struct ProgramResult
{
    int Status = -1; ///< exit status; -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

/// The path of a program built into the build's bin/ folder.
std::string BuiltProgram(const std::string& name);

/// Runs `program` with `arguments` (each quoted for the shell) and waits for it to end.
/// `scratch` is a directory for the captured standard error.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& scratch);
} // namespace TestSupport
