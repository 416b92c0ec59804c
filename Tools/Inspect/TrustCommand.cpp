// trust: shows a root or keys document of the update trust model and what it trusts.

#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "ToolFiles.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Update/TrustDocuments.h"
#include "appbridge/Update/TrustStore.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace Inspect
{
namespace
{
using PublicKey = Platform::TrustedCodeKeys::PublicKey;

// Gives the short fingerprint for recognising a key by eye, then the whole key in hex for an exact
// comparison.
std::string Key(const PublicKey& key)
{
    return Platform::KeyFingerprint(key) + " " + Platform::TrustedCodeKeys::ToHex(key);
}

// A document without an expiry is valid as a case of its own and reads "never"; a present time
// goes through the same text form the trust store uses.
std::string Expires(const std::optional<std::int64_t>& expires)
{
    return expires ? TrustStore::TimeText(*expires) : std::string("never");
}

// One line per signature: whose, whether it verifies, whether `trusted` holds its key.
void ShowSignatures(const Platform::Bytes& canonical, const std::vector<TrustSignature>& signatures,
                    const std::vector<PublicKey>& trusted, const char* trustedName)
{
    std::printf("signatures: %zu\n", signatures.size());
    for (const TrustSignature& signature : signatures)
    {
        // Membership is looked up separately from verification, so a line can say that a signature
        // verifies and still is not by a listed key. Nothing printed here changes the exit status;
        // that comes from Threshold.
        const bool known = std::find(trusted.begin(), trusted.end(), signature.Key) != trusted.end();
        // The string built for a known key is a temporary, and its c_str() stays valid because
        // temporaries live until the whole printf call has ended. Moving it into a pointer
        // variable first would leave that pointer dangling.
        std::printf("  %s: %s%s\n", Platform::KeyFingerprint(signature.Key).c_str(),
                    TrustDocuments::Verify(canonical, signature) ? "verifies" : "DOES NOT VERIFY",
                    known ? (std::string(", a key of ") + trustedName).c_str() : ", not a key of the root");
    }
}

// "met (2 of 3, 2 needed)" or "NOT met (...)".
bool Threshold(const char* what, std::size_t counted, const RootDocument& root)
{
    // The threshold is signed and is cast for the comparison, so a negative one becomes a huge
    // number and reads as NOT met. With 3 keys and a threshold of 2, two counted signatures give
    // "met (2 valid signatures of its 3 keys, 2 needed)", and one gives "NOT met".
    const bool met = counted >= static_cast<std::size_t>(root.Threshold);
    std::printf("%s: %s (%zu valid signatures of its %zu keys, %d needed)\n", what, met ? "met" : "NOT met",
                counted, root.Keys.size(), root.Threshold);
    return met;
}

int RunTrust(const std::string& file, const std::string& rootFile)
{
    try
    {
        const Platform::Bytes bytes = ReadWholeFile(file);
        // The --root file is decoded before anything is printed, so a bad one ends in the error
        // line alone and not in half a report. Left empty, the optional means that no root was
        // given to check against.
        std::optional<SignedDocument<RootDocument>> root;
        if (!rootFile.empty())
            root = TrustDocuments::DecodeRoot(ReadWholeFile(rootFile));
        const std::string type = TrustDocuments::TypeOf(bytes);
        // Starts true and is lowered by a check that fails. No later check may raise it again,
        // since the exit status is taken from it at the end.
        bool trusted = true;
        if (type == TrustDocuments::kRootType)
        {
            const auto document = TrustDocuments::DecodeRoot(bytes);
            std::printf("root document, version %d, expires %s\n", document.Signed.Version,
                        Expires(document.Signed.Expires).c_str());
            std::printf("root keys: %zu, threshold %d (m of n)\n", document.Signed.Keys.size(),
                        document.Signed.Threshold);
            for (const PublicKey& key : document.Signed.Keys)
                std::printf("  %s\n", Key(key).c_str());
            ShowSignatures(document.Canonical, document.Signatures, document.Signed.Keys, "this root");
            // A root has to vouch for itself: its signatures are counted against the keys it lists
            // and measured by its own threshold. This is checked with or without --root.
            trusted = Threshold(
                "its own threshold",
                TrustDocuments::CountSigners(document.Canonical, document.Signatures, document.Signed.Keys),
                document.Signed);
            if (root)
            {
                std::printf("as the rotation of root version %d:\n", root->Signed.Version);
                // A rotation moves by exactly one version: after version 3 only 4 is accepted, and
                // both 3 and 5 are refused. The refusal does not return, so the signature check
                // below is still shown.
                if (document.Signed.Version != root->Signed.Version + 1)
                {
                    std::printf("  refused: version %d does not follow %d\n", document.Signed.Version,
                                root->Signed.Version);
                    trusted = false;
                }
                // Threshold stands on the left of the && so that it runs and prints its line even
                // when `trusted` is already false. The other way round, short-circuiting would
                // drop the line.
                trusted = Threshold("  the previous root's threshold",
                                    TrustDocuments::CountSigners(document.Canonical, document.Signatures,
                                                                 root->Signed.Keys),
                                    root->Signed) &&
                          trusted;
            }
        }
        else
        {
            const auto document = TrustDocuments::DecodeKeys(bytes);
            std::printf("keys document, version %d, expires %s\n", document.Signed.Version,
                        Expires(document.Signed.Expires).c_str());
            std::printf("trusted keys: %zu\n", document.Signed.Keys.size());
            for (const TrustedSigningKey& key : document.Signed.Keys)
                std::printf("  %s: %s\n", Key(key.Key).c_str(), TrustDocuments::RolesText(key.Roles).c_str());
            // The presence of the floor decides for both values, as they form a pair. With floor
            // 40 and ceiling 1000, a version 5000 counts as 40, so a list 41 is newer again, while
            // a list 1001 is not taken.
            if (document.Signed.VersionFloor)
                std::printf(
                    "fast-forward recovery: a version above %d counts as %d; no list above %d is taken\n",
                    *document.Signed.VersionCeiling, *document.Signed.VersionFloor,
                    *document.Signed.VersionCeiling);
            ShowSignatures(document.Canonical, document.Signatures,
                           root ? root->Signed.Keys : std::vector<PublicKey>{}, "the root");
            // Without --root there is nothing to measure the signatures by, so `trusted` stays
            // true and the command exits with success; the printed line says that the check was
            // left out.
            if (root)
                trusted = Threshold(
                    "the root's threshold",
                    TrustDocuments::CountSigners(document.Canonical, document.Signatures, root->Signed.Keys),
                    root->Signed);
            else
                std::printf("the root's threshold: not checked (no --root)\n");
        }
        return trusted ? ToolCommandLine::ExitSuccess : ToolCommandLine::ExitFailure;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect trust: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

Command AddTrustCommand(CLI::App& app)
{
    struct State
    {
        std::string File, Root;
    };
    // The options write into this state when the command line is parsed, which is after this
    // function has returned. The returned callback holds the shared pointer and so keeps it alive
    // until the command runs.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "trust", "show a root or keys document and what it trusts",
        "Shows the trust document FILE: a root document (its version, expiry, keys and\n"
        "threshold) or a keys document (its version, expiry, each key with its roles, and a\n"
        "fast-forward floor), and each signature: whose it is and whether it verifies. A root\n"
        "must be signed by a threshold of its own keys; with --root ROOT, a keys document by a\n"
        "threshold of ROOT's keys, and a root by a threshold of the previous root ROOT's too.\n"
        "Exits with status 1 when a threshold is not met.\n"
        "See doc/Update.md (\"Trust\").");
    parser->add_option("--root", state->Root, "the root in force, to check FILE against")->type_name("ROOT");
    parser->add_option("FILE", state->File, "the document")->required()->type_name("");
    return {parser, [state] { return RunTrust(state->File, state->Root); }};
}
} // namespace Inspect
