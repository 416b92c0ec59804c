#include "appbridge/Update/TrustRefresh.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Update/TrustStore.h"

#include <memory>

namespace
{
struct Fetched
{
    std::optional<Platform::Bytes> Body;
    bool Missing = false; // answered 404: the folder does not offer it
    std::string Error;
};

Platform::FrameTask CoFetchDocument(std::string url, Fetched& out)
{
    auto handler = std::make_shared<Platform::MemoryDownloadHandler>();
    auto request = Platform::HttpRequest::Get(url);
    request->SetDownloadHandler(handler);
    // A document that never ends is cut off here, before it costs more.
    request->SetBodySizeLimit(TrustDocuments::kMaxDocumentBytes);
    struct Releaser
    {
        std::shared_ptr<Platform::HttpRequest> Request;
        ~Releaser() { Request->Release(); }
    } releaser{request};
    co_await request->SendWebRequest();
    if (request->Result() == Platform::HttpResult::Success)
        out.Body = handler->TakeData();
    else if (request->Result() == Platform::HttpResult::ProtocolError && request->ResponseCode() == 404)
        out.Missing = true;
    else
        out.Error = url + ": " + request->Error();
}
} // namespace

Platform::FrameTask TrustRefresh::CoRefresh(std::string baseUrl, std::optional<std::string>& refusal)
{
    if (!TrustStore::IsConfigured())
        co_return;
    TrustStore store = TrustStore::OfBridge();
    TrustStore::Offer offer;
    std::int32_t version = store.Root()->Signed.Version;
    for (int step = 0; step < kMostRootSteps; ++step)
    {
        Fetched root;
        Platform::FrameTask fetch = CoFetchDocument(baseUrl + TrustStore::RootDocumentName(++version), root);
        co_await fetch;
        if (root.Missing)
            break;
        if (!root.Body)
        {
            refusal = "cannot download the root document: " + root.Error;
            co_return;
        }
        offer.Roots.push_back(std::move(*root.Body));
    }
    Fetched keys;
    Platform::FrameTask fetch = CoFetchDocument(baseUrl + std::string(TrustStore::kKeysDocumentName), keys);
    co_await fetch;
    if (!keys.Body && !keys.Missing)
    {
        refusal = "cannot download the keys document: " + keys.Error;
        co_return;
    }
    offer.Keys = std::move(keys.Body);
    const std::int64_t now = TrustStore::Now();
    if (std::optional<std::string> why = store.Take(offer, now))
    {
        refusal = "the trust documents are refused: " + *why;
        co_return;
    }
    if (std::optional<std::string> why = store.Stale(now))
        refusal = "the update is refused as " + *why;
}
