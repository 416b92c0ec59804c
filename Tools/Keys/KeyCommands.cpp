// new-key, root, keys, sign and merge. A private key is read into memory to sign, and never
// printed, copied or written anywhere but the file new-key makes for it (owner-only).

#include "KeyCommands.h"

#include "Common/ToolCommandLine.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Update/TrustDocuments.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace Keys
{
namespace
{
using PublicKey = Platform::TrustedCodeKeys::PublicKey;

std::string ReadText(const std::string& path)
{
    std::error_code error;
    // Opening a directory as a stream can succeed on Linux and then yield no text, which would
    // surface later as a puzzling decode error. The test up front gives the real reason.
    if (std::filesystem::is_directory(path, error))
        throw Platform::IoError(path + " is a directory, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Platform::IoError("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates `path` with `mode`, refusing to replace a file that is there (a key, most likely).
void WriteNewFile(const std::string& path, std::string_view text, mode_t mode)
{
    // O_EXCL makes the check and the creation one step, so a file that appears after an earlier
    // exists() test is still not overwritten. The mode is given at creation, so a private key is
    // not readable by others even for a moment; the umask can narrow it further.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw Platform::IoError("cannot create " + path + ": " + std::strerror(errno) +
                                (errno == EEXIST ? " (it is not replaced)" : ""));
    // write may take less than it was offered, so the loop goes on from where it stopped: if 60 of
    // 100 bytes were taken, the next call offers the 40 from offset 60. An empty text skips the
    // loop and leaves an empty file.
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal that came before any byte was written is no failure; the same piece is offered
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // errno is saved first because close and unlink may overwrite it. The partial file is
            // removed, since half a key is useless and its presence would make the next attempt
            // fail at O_EXCL.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw Platform::IoError("cannot write " + path + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors show up only when the data is forced to disk or the file is closed, so
    // success is reported only after both calls have passed.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw Platform::IoError("cannot write " + path + ": " + std::strerror(errno));
}

// Unlike WriteNewFile this replaces what is there, which lets sign update a document in place. The
// flush is part of the test because a full disk may not be noticed until the buffered bytes go
// out.
void WriteDocument(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
        throw Platform::IoError("cannot write " + path);
}

// A public key file; a private key is refused here, so that it is never handled needlessly.
PublicKey ReadPublicKey(const std::string& path)
{
    const std::string pem = ReadText(path);
    // Looks for the words in the PEM header, which also catches variants such as "ENCRYPTED
    // PRIVATE KEY". It comes before parsing, so the user is told which file to give instead of
    // getting a general parse error.
    if (pem.find("PRIVATE KEY") != std::string::npos)
        throw Platform::ArgumentError(path + " holds a private key; give its public key (new-key --public)");
    try
    {
        return Platform::CodeSigning::PublicKeyFromPem(pem);
    }
    catch (const Platform::Error&)
    {
        // Replaces the parser's error with one that names the file, which matters when a command
        // takes many --key options.
        throw Platform::ArgumentError("the key file " + path + " holds no Ed25519 public key (PEM)");
    }
}

// Turns a number of days into seconds since the Unix epoch, counted from the moment the document
// is made. No number means no expiry: the result stays empty and is not set to zero.
std::optional<std::int64_t> Expiry(std::optional<std::int64_t> days)
{
    if (!days)
        return std::nullopt;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // 86400 is the number of seconds in a day, so 30 days add 2592000.
    return now + *days * 86400;
}

std::string Describe(const PublicKey& key)
{
    return Platform::KeyFingerprint(key) + " (" + Platform::TrustedCodeKeys::ToHex(key) + ")";
}

// The one place where the commands' exceptions become an error line and an exit status. The work
// passed in can therefore throw at any depth and needs no error codes of its own.
int Run(const char* command, const std::function<void()>& work)
{
    try
    {
        work();
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-keys %s: %s\n", command, error.what());
        return ToolCommandLine::ExitFailure;
    }
}

// The document type appears only in the return type, so it cannot be deduced and callers must name
// it, as merge does. The general template has no body: a further document type needs its own
// specialisation, or the program does not link.
template <class Document> SignedDocument<Document> Decode(const Platform::Bytes& file);
template <> SignedDocument<RootDocument> Decode(const Platform::Bytes& file)
{
    return TrustDocuments::DecodeRoot(file);
}
template <> SignedDocument<KeysDocument> Decode(const Platform::Bytes& file)
{
    return TrustDocuments::DecodeKeys(file);
}

Platform::Bytes Bytes(const std::string& text)
{
    return Platform::Bytes(text.begin(), text.end());
}

// Calls `work` with the document in `path` decoded as what it says it is.
template <class Work> void WithDocument(const std::string& path, Work work)
{
    // The file is read once, and the same bytes serve to find the type and to decode it.
    const Platform::Bytes file = Bytes(ReadText(path));
    const std::string type = TrustDocuments::TypeOf(file);
    // `work` is compiled for both document types, so it has to be a generic callable, like the
    // lambdas of sign and merge. The type is settled at run time here, and inside `work` it is
    // fixed.
    if (type == TrustDocuments::kRootType)
        work(TrustDocuments::DecodeRoot(file));
    else if (type == TrustDocuments::kKeysType)
        work(TrustDocuments::DecodeKeys(file));
    else
        throw Platform::FormatError(path + " is a document of the unknown type \"" + type + "\"");
}

// Adds `signature` unless its key signed already (then it replaces that one).
template <class Document>
void AddSignature(SignedDocument<Document>& document, const TrustSignature& signature)
{
    // Keeps the rule that a key has at most one signature in a document. Signing again with the
    // same key renews its entry in place, so the count of signatures does not grow and cannot
    // suggest more signers than there are.
    for (TrustSignature& existing : document.Signatures)
        if (existing.Key == signature.Key)
        {
            existing = signature;
            return;
        }
    document.Signatures.push_back(signature);
}
} // namespace

Command AddNewKeyCommand(CLI::App& app)
{
    struct State
    {
        std::string Out, Public;
    };
    // Held by the returned callback: the options store their values here during parsing, and the
    // callback reads them afterwards, when this function's own variables are gone.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "new-key", "make an Ed25519 key pair (a root key or a signing key)",
        "Writes a new Ed25519 private key (PEM, PKCS #8) to KEY, readable by its owner only, and\n"
        "its public key to --public (default KEY with .pub.pem in place of .pem). An existing\n"
        "file is never replaced. Prints the public key's fingerprint; the private key is never\n"
        "printed. Keep root keys offline, each with its own holder.");
    parser->add_option("--public", state->Public, "where the public key goes")->type_name("FILE");
    parser->add_option("KEY", state->Out, "the private key file to create")->required()->type_name("");
    return {parser, [state]
            {
                return Run(
                    "new-key",
                    [&]
                    {
                        std::string publicPath = state->Public;
                        if (publicPath.empty())
                        {
                            publicPath = state->Out;
                            // Cuts the four characters of ".pem" before adding the new ending:
                            // "root1.pem" gives "root1.pub.pem", and so does plain "root1".
                            if (publicPath.ends_with(".pem"))
                                publicPath.resize(publicPath.size() - 4);
                            publicPath += ".pub.pem";
                        }
                        // Neither half is written when either is there: no key without its other half.
                        std::error_code error;
                        // Both paths are tested before a key pair is generated, so a leftover
                        // public key file stops the command while nothing has been written.
                        // WriteNewFile still guards each file at the moment it is created.
                        for (const std::string& path : {state->Out, publicPath})
                            if (std::filesystem::exists(path, error))
                                throw Platform::IoError(path + " is there already (it is not replaced)");
                        const Platform::CodeSigning::KeyPair pair = Platform::CodeSigning::GenerateKeyPair();
                        // 0600 lets only the owner read and write the private key, while the
                        // public half below gets 0644 because others need to read it.
                        WriteNewFile(state->Out, pair.PrivateKeyPem, 0600);
                        WriteNewFile(publicPath, pair.PublicKeyPem, 0644);
                        std::printf("private key %s (owner only), public key %s: %s\n", state->Out.c_str(),
                                    publicPath.c_str(), Describe(pair.PublicKey).c_str());
                    });
            }};
}

Command AddRootCommand(CLI::App& app)
{
    struct State
    {
        // Optional, so that "not given" can be told from an explicit 1; only the first lets
        // --previous choose the version.
        std::optional<std::int32_t> Version;
        std::int32_t Threshold = 1;
        std::vector<std::string> Keys;
        std::optional<std::int64_t> ExpiresDays;
        std::string Previous, Out;
    };
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "root", "make an unsigned root document (the first, or the next one: a rotation)",
        "Writes a root document naming the public keys --key (at least --threshold of them must\n"
        "sign what the root signs) to OUT, with no signature yet: each root key holder adds one\n"
        "with 'sign', and 'merge' puts them together. With --previous ROOT (the root in force) the\n"
        "version is the next one; the new root must then be signed by a threshold of the previous\n"
        "root's keys and a threshold of its own.");
    parser->add_option("--version", state->Version, "the version (default 1, or the previous one's + 1)")
        ->type_name("N");
    parser->add_option("--threshold", state->Threshold, "how many root keys must sign (m of n)")
        ->type_name("M")
        ->capture_default_str();
    // TakeAll lets the option be repeated and keeps each value in the order given, which becomes
    // the order of the keys in the document.
    parser->add_option("--key", state->Keys, "a root public key (PEM); repeat for each")
        ->type_name("FILE")
        ->required()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    parser->add_option("--expires-days", state->ExpiresDays, "stale this many days from now (default: never)")
        ->type_name("D");
    parser->add_option("--previous", state->Previous, "the root in force, for a rotation")->type_name("ROOT");
    parser->add_option("OUT", state->Out, "the document to write")->required()->type_name("");
    return {parser, [state]
            {
                return Run(
                    "root",
                    [&]
                    {
                        SignedDocument<RootDocument> root;
                        // An explicit --version wins, and the previous root is then not even read.
                        // Otherwise --previous decides: a root in force at version 3 gives 4. With
                        // neither, this is a first root with version 1.
                        root.Signed.Version = state->Version.value_or(1);
                        if (!state->Previous.empty() && !state->Version)
                            root.Signed.Version =
                                TrustDocuments::DecodeRoot(Bytes(ReadText(state->Previous))).Signed.Version +
                                1;
                        root.Signed.Threshold = state->Threshold;
                        // Each file goes through ReadPublicKey, so one that holds a private key or
                        // no key at all stops the command before OUT is touched.
                        for (const std::string& file : state->Keys)
                            root.Signed.Keys.push_back(ReadPublicKey(file));
                        root.Signed.Expires = Expiry(state->ExpiresDays);
                        // The canonical bytes are what the key holders sign, so they are made once
                        // every field is set. A field changed after this line would not be covered
                        // by them.
                        root.Canonical = TrustDocuments::Canonical(root.Signed);
                        WriteDocument(state->Out, TrustDocuments::Encode(root));
                        std::printf("root document version %d (%d of %zu keys) in %s, not signed yet\n",
                                    root.Signed.Version, root.Signed.Threshold, root.Signed.Keys.size(),
                                    state->Out.c_str());
                    });
            }};
}

Command AddKeysCommand(CLI::App& app)
{
    struct State
    {
        std::int32_t Version = 1;
        // Both holds the --key files and is shorthand for naming a file under --code-key and
        // --list-key at once.
        std::vector<std::string> Code, List, Both;
        std::optional<std::int64_t> ExpiresDays;
        std::optional<std::int32_t> Floor, Ceiling;
        std::string Out;
    };
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "keys", "make an unsigned keys document (the keys that sign code and file lists)",
        "Writes a keys document to OUT, with no signature yet: a threshold of the root's key\n"
        "holders sign it ('sign', then 'merge'). A key not named is not trusted: leaving one out\n"
        "of the next version revokes it. --version must be higher than the one players have.\n"
        "--floor F --ceiling C recover from a list signed with a far too high ResourceVersion:\n"
        "a version above C in force counts as F, and no list above C is taken.");
    parser->add_option("--version", state->Version, "the document's version")
        ->type_name("N")
        ->capture_default_str();
    // The lambda captures `parser` by reference, which is fine because it is called only before
    // this function returns. What the option keeps is the reference to the vector, and that lives
    // in the shared state.
    const auto many = [&](const char* name, std::vector<std::string>& files, const char* what)
    {
        parser->add_option(name, files, what)
            ->type_name("FILE")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    many("--key", state->Both, "a public key (PEM) trusted to sign code and file lists");
    many("--code-key", state->Code, "a public key (PEM) trusted to sign code only");
    many("--list-key", state->List, "a public key (PEM) trusted to sign file lists only");
    parser->add_option("--expires-days", state->ExpiresDays, "stale this many days from now (default: never)")
        ->type_name("D");
    parser->add_option("--floor", state->Floor, "fast-forward recovery: the version compared with")
        ->type_name("F");
    parser->add_option("--ceiling", state->Ceiling, "fast-forward recovery: the highest version taken")
        ->type_name("C");
    parser->add_option("OUT", state->Out, "the document to write")->required()->type_name("");
    return {parser, [state]
            {
                return Run("keys",
                           [&]
                           {
                               SignedDocument<KeysDocument> keys;
                               keys.Signed.Version = state->Version;
                               // Adds one role to the key of each file, with one entry per key. A
                               // key given as both --code-key and --list-key is entered with the
                               // first and found again with the second, so it ends as a single
                               // entry with both roles.
                               const auto add = [&](const std::vector<std::string>& files, TrustRole role)
                               {
                                   for (const std::string& file : files)
                                   {
                                       const PublicKey key = ReadPublicKey(file);
                                       // Compares the keys themselves, not the paths, so two files
                                       // holding the same public key share an entry.
                                       auto found = std::find_if(
                                           keys.Signed.Keys.begin(), keys.Signed.Keys.end(),
                                           [&](const TrustedSigningKey& k) { return k.Key == key; });
                                       // insert may move the vector's storage, so `found` is taken
                                       // from its result. The entry starts with no roles, and the
                                       // line below gives it the first.
                                       if (found == keys.Signed.Keys.end())
                                           found = keys.Signed.Keys.insert(keys.Signed.Keys.end(), {key, 0});
                                       found->Roles |= static_cast<std::uint8_t>(role);
                                   }
                               };
                               // The --key files go through twice, once per role; the second pass
                               // finds the entries of the first and only adds to them. Entries are
                               // ordered by first appearance: --key, then --code-key, then
                               // --list-key.
                               add(state->Both, TrustRole::Code);
                               add(state->Both, TrustRole::List);
                               add(state->Code, TrustRole::Code);
                               add(state->List, TrustRole::List);
                               keys.Signed.Expires = Expiry(state->ExpiresDays);
                               // The two options describe one recovery rule, and readers of the
                               // document take the presence of the floor to mean that there is a
                               // ceiling as well. One without the other is refused before anything
                               // is written.
                               if (state->Floor.has_value() != state->Ceiling.has_value())
                                   throw Platform::ArgumentError("--floor and --ceiling come together");
                               keys.Signed.VersionFloor = state->Floor;
                               keys.Signed.VersionCeiling = state->Ceiling;
                               // Has to follow the last change to keys.Signed, as signatures are
                               // made over these bytes. The document is then encoded with an empty
                               // signature list, for sign to add to.
                               keys.Canonical = TrustDocuments::Canonical(keys.Signed);
                               WriteDocument(state->Out, TrustDocuments::Encode(keys));
                               std::printf("keys document version %d (%zu keys) in %s, not signed yet\n",
                                           keys.Signed.Version, keys.Signed.Keys.size(), state->Out.c_str());
                           });
            }};
}

Command AddSignCommand(CLI::App& app)
{
    struct State
    {
        std::string Key, Document, Out;
    };
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "sign", "add one signature to a root or keys document",
        "Signs the document DOC with the private key --key and writes it, with that signature\n"
        "added (or renewed), to --out (default: DOC itself). Each key holder signs on their own\n"
        "machine, one signature at a time; 'merge' puts the signed copies together. The key is\n"
        "read into memory only; it is never printed or written.");
    parser->add_option("--key", state->Key, "the private key (PEM)")->required()->type_name("FILE");
    parser->add_option("--out", state->Out, "where the signed document goes")->type_name("FILE");
    parser->add_option("DOC", state->Document, "the document")->required()->type_name("");
    return {parser, [state]
            {
                return Run("sign",
                           [&]
                           {
                               const std::string pem = ReadText(state->Key);
                               // Without --out the signed document replaces DOC. That works
                               // because WithDocument has read and decoded the whole file before
                               // the lambda below writes.
                               const std::string out = state->Out.empty() ? state->Document : state->Out;
                               // The lambda takes the document by value, so it has its own copy to
                               // add the signature to, whichever of the two types it is.
                               WithDocument(state->Document,
                                            [&](auto document)
                                            {
                                                // Signs the canonical bytes, which do not include
                                                // the list of signatures. That is why holders can
                                                // sign one after another, or each on a separate
                                                // copy, without spoilng the signatures already
                                                // there.
                                                const TrustSignature signature =
                                                    TrustDocuments::Sign(document.Canonical, pem);
                                                // Signing twice with one key leaves one signature,
                                                // so the count printed below may stay the same after
                                                // a renewal.
                                                AddSignature(document, signature);
                                                WriteDocument(out, TrustDocuments::Encode(document));
                                                std::printf("signed by %s: %zu signatures in %s\n",
                                                            Describe(signature.Key).c_str(),
                                                            document.Signatures.size(), out.c_str());
                                            });
                           });
            }};
}

Command AddMergeCommand(CLI::App& app)
{
    struct State
    {
        std::vector<std::string> Documents;
        std::string Out;
    };
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "merge", "put the signatures of several signed copies of one document together",
        "Reads the copies DOC... of one document (each signed by some of the keys) and writes the\n"
        "document with every valid signature, each key once, to --out. Copies of different\n"
        "documents are refused, and so is a signature that does not verify.");
    parser->add_option("--out", state->Out, "the merged document")->required()->type_name("FILE");
    parser->add_option("DOC", state->Documents, "the signed copies")->required()->type_name("");
    return {parser, [state]
            {
                return Run("merge",
                           [&]
                           {
                               // Generic, because WithDocument calls it with a root or a keys
                               // document. `first` fixes the type and the content that each copy
                               // has to match.
                               const auto merge = [&](auto first)
                               {
                                   using Signed = decltype(first);
                                   Signed merged = first;
                                   // The first copy's signatures are dropped here and come back in
                                   // the loop, which reads that file again. They are verified like
                                   // the others that way, instead of being taken over unchecked.
                                   merged.Signatures.clear();
                                   for (const std::string& path : state->Documents)
                                   {
                                       // Each copy is decoded as the type of the first, which the
                                       // template argument names because Decode cannot deduce it.
                                       const Signed copy = Decode<std::decay_t<decltype(first.Signed)>>(
                                           Bytes(ReadText(path)));
                                       // Equal canonical bytes mean the same document, whatever
                                       // signatures each copy carries. A differing copy is refused
                                       // because its signatures were made over other content and
                                       // would not hold for the merged one.
                                       if (copy.Canonical != merged.Canonical)
                                           throw Platform::ArgumentError(path + " is another document than " +
                                                                         state->Documents.front());
                                       for (const TrustSignature& signature : copy.Signatures)
                                       {
                                           // One signature that does not verify stops the whole
                                           // merge and is not skipped, so the user learns which
                                           // file and which key are at fault.
                                           if (!TrustDocuments::Verify(copy.Canonical, signature))
                                               throw Platform::ArgumentError(path + " holds a signature by " +
                                                                             Describe(signature.Key) +
                                                                             " that does not verify");
                                           // A key that signed several copies is kept once, with
                                           // the signature from the last copy named. Copies signed
                                           // by A and B, and by B and C, merge to three
                                           // signatures.
                                           AddSignature(merged, signature);
                                       }
                                   }
                                   // Written after each copy has passed its checks, so a refused
                                   // merge leaves an existing --out file as it was.
                                   WriteDocument(state->Out, TrustDocuments::Encode(merged));
                                   std::printf("%zu signatures in %s\n", merged.Signatures.size(),
                                               state->Out.c_str());
                               };
                               // DOC is required, so there is at least one path and front() is
                               // valid. With a single copy the merge just verifies its signatures
                               // and writes it out.
                               WithDocument(state->Documents.front(), merge);
                           });
            }};
}
} // namespace Keys
