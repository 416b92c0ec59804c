/*
 * Runs a program through the shell and gathers its output and exit status. RunProgram builds on
 * ShellCommand, which quotes the words from LaunchCommand, which in turn puts the Emulator words
 * first for programs in the build's bin folder. Words stay unquoted until ShellCommand, so each is
 * quoted once.
 */
#include "ChildProcess.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace TestSupport
{
namespace
{
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

std::string BuiltProgram(const std::string& name)
{
    return std::string(APPBRIDGE_BINARY_DIR) + "/bin/" + name;
}

std::vector<std::string> Emulator()
{
    std::vector<std::string> words;
#ifdef APPBRIDGE_TEST_EMULATOR
    // A CMake list: the emulator, then its options.
    std::stringstream emulator(APPBRIDGE_TEST_EMULATOR);
    for (std::string word; std::getline(emulator, word, ';');)
        words.push_back(word);
#endif
    return words;
}

std::vector<std::string> LaunchCommand(const std::string& program)
{
    std::vector<std::string> command;
    // Searching from position 0 makes this a prefix test. The prefix ends in a slash, so a sibling
    // folder such as bin2 does not match.
    if (program.rfind(BuiltProgram(""), 0) == 0)
        command = Emulator();
    command.push_back(program);
    return command;
}

std::string ShellCommand(const std::string& program)
{
    std::string line;
    for (const auto& word : LaunchCommand(program))
        line += (line.empty() ? "" : " ") + Quote(word);
    return line;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& scratch)
{
    std::string command = ShellCommand(program);
    for (const auto& argument : arguments)
        command += " " + Quote(argument);
    const std::filesystem::path errPath = scratch / "stderr.txt";
    // The pipe carries standard output only, so standard error goes to a file that is read once
    // the child has ended.
    command += " 2>" + Quote(errPath.string());
    ProgramResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t n;
    // Reading to the end before pclose keeps the child from blocking on a full pipe; appending by
    // length preserves zero bytes.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Out.append(buffer, n);
    const int status = pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.Err = text.str();
    return result;
}
} // namespace TestSupport
