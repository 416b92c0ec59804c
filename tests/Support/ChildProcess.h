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

/// The emulator that runs the build's programs and its options (APPBRIDGE_TEST_EMULATOR, set in
/// a cross build); empty in a native build.
std::vector<std::string> Emulator();

/// The command line that starts `program`. In a cross build (APPBRIDGE_TEST_EMULATOR names the
/// emulator and its options) a program of the build's bin/ folder runs under that emulator;
/// any other program (python3, /bin/sh) and every program of a native build runs as it is.
std::vector<std::string> LaunchCommand(const std::string& program);

/// LaunchCommand(program) with each word quoted for the shell.
std::string ShellCommand(const std::string& program);

/// Runs `program` with `arguments` (each quoted for the shell) and waits for it to end.
/// `scratch` is a directory for the captured standard error.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& scratch);
} // namespace TestSupport
