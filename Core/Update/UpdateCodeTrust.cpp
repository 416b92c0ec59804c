/*
 * Narrows which keys may sign hot code by where that code was loaded from, while an object lives.
 * The constructor takes two lists, the keys for update code and the app's own, and installs their
 * union in TrustedCodeKeys; Check then holds an image to just one of the two, and the destructor
 * puts the app's list back. A set m_BuiltIn marks the object as active; otherwise Check and the
 * destructor do nothing.
 */
#include "appbridge/Update/UpdateCodeTrust.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Update/TrustStore.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringUtils.h"

#include <algorithm>
#include <exception>

UpdateCodeTrust::UpdateCodeTrust()
{
    // Where the package is the data directory there is no update copy: only built-in keys.
    if (!TrustStore::IsConfigured() || AppBridge::IsUsePersistentPath())
        return;
    m_FromUpdate = TrustStore::OfBridge().TrustedKeys(TrustRole::Code);
    m_BuiltIn = Platform::TrustedCodeKeys::Keys();
    std::vector<Platform::TrustedCodeKeys::PublicKey> both = *m_BuiltIn;
    // Built-in keys A and B with update keys B and C install A, B, C: a key in both lists goes in
    // once.
    for (const auto& key : m_FromUpdate)
        if (std::find(both.begin(), both.end(), key) == both.end())
            both.push_back(key);
    Platform::TrustedCodeKeys::SetKeys(std::move(both));
}

UpdateCodeTrust::~UpdateCodeTrust()
{
    if (m_BuiltIn)
        Platform::TrustedCodeKeys::SetKeys(*m_BuiltIn);
}

void UpdateCodeTrust::Check(const Platform::OptionalBytes& image, std::string_view path) const
{
    if (!m_BuiltIn || !image)
        return;
    Platform::CodeImage envelope;
    try
    {
        envelope = Platform::ReadCodeImage(*image);
    }
    catch (const std::exception&)
    {
        return; // the runtime refuses it, with its own reason
    }
    if (!envelope.Signer)
        return;
    // Looked up as the byte loader that read it looks it up: lower-cased, with forward slashes.
    std::string url = StringUtils::ToLowerEx(path);
    std::replace(url.begin(), url.end(), '\\', '/');
    std::string fullPath;
    // Whatever does not resolve to the persistent folder counts as the package's and is held to
    // the built-in keys.
    const bool fromUpdate =
        FileUtils::GetResourcePathType(url, fullPath) == FileUtils::ResourcePathType::Persistent;
    const auto& trusted = fromUpdate ? m_FromUpdate : *m_BuiltIn;
    if (std::find(trusted.begin(), trusted.end(), *envelope.Signer) != trusted.end())
        return;
    const std::string what = std::string(Platform::ToString(envelope.Kind)) + " '" + envelope.Name + "'";
    if (fromUpdate)
    {
        // The refusal already stands here; the store is read again just for the wording, with a
        // fallback text should it name no reason.
        const std::string why =
            TrustStore::OfBridge()
                .RefuseSigner(TrustRole::Code, *envelope.Signer, "the " + what + " of the update")
                .value_or("the " + what + " of the update is not signed by a trusted key");
        throw Platform::CodeSignatureError("Hot code image refused: " + why + ".");
    }
    throw Platform::CodeSignatureError(
        "Hot code image refused: the " + what + " of the package is signed by key " +
        Platform::KeyFingerprint(*envelope.Signer) + ", which is not a code key built into the app.");
}
