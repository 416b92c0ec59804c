// sample-strings CSV OUT: writes the sample's string table from its comma-separated source in
// the data-stream format the game reads (run by the build before the store is packed).
#include "StringTable.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: sample-strings CSV OUT\n", stderr);
        return 2;
    }
    try
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string csv(std::istreambuf_iterator<char>(in), {});
        const Platform::Bytes bytes = SampleGame::StringTable::FromCsv(csv).ToBytes();
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        if (!out.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size())))
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "sample-strings: %s\n", error.what());
        return 1;
    }
}
