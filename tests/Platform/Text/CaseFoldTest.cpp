#include "appbridge/Platform/Text/CaseFold.h"

#include <gtest/gtest.h>
#include <string>

using Platform::Text::EqualsOrdinalIgnoreCase;

TEST(CaseFold, OrdinalIgnoreCaseFoldsEveryLetter)
{
    struct Case
    {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"/Store/Files/", "/store/files/", true},
        {"/Ä", "/ä", true},                               // Latin-1 letters
        {"/ΑΒΓ/Данные", "/αβγ/данные", true},             // Greek and Cyrillic
        {"/Ǆ", "/ǆ", true},                               // a title-case digraph pair
        {"/ſ", "/S", true},                               // long s upper-cases to S
        {"/\xF0\x90\x90\x80", "/\xF0\x90\x90\xA8", true}, // Deseret, outside the BMP
        {"/a", "/b", false},
        {"/é", "/e\xCC\x81", false}, // no normalisation
        {"/a", "/a/", false},
        {"", "", true},
        // Ill-formed bytes compare as bytes: two different ones are not equal.
        {"/\xFF", "/\xFE", false},
        {"/\xFF", "/\xFF", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(EqualsOrdinalIgnoreCase(c.a, c.b), c.equal);
        EXPECT_EQ(EqualsOrdinalIgnoreCase(c.b, c.a), c.equal);
    }
}
