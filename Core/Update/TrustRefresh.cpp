/*
 * Downloads signed trust documents and hands them to a `TrustStore` as one offer, so either all of
 * them take effect or none do. Roots are asked for one version at a time, starting after the root
 * in force, and the keys document comes last. The first failure sets `refusal` and ends the task.
 */
#include "appbridge/Update/TrustRefresh.h"

#include "appbridge/Update/TrustDocuments.h"
#include "appbridge/Update/TrustStore.h"
#include "appbridge/Update/UpdateFetch.h"

Platform::FrameTask TrustRefresh::CoRefresh(std::string baseUrl, std::optional<std::string>& refusal)
{
    if (!TrustStore::IsConfigured())
        co_return;
    TrustStore store = TrustStore::OfBridge();
    TrustStore::Offer offer;
    std::int32_t version = store.Root()->Signed.Version;
    for (int step = 0; step < kMostRootSteps; ++step)
    {
        UpdateFetch::Fetched root;
        // With root 3 in force the first request is for version 4, then 5, until one is not found.
        Platform::FrameTask fetch = UpdateFetch::CoFetch(baseUrl + TrustStore::RootDocumentName(++version),
                                                         TrustDocuments::kMaxDocumentBytes, root);
        co_await fetch;
        if (root.NotFound())
            break;
        if (!root.Body)
        {
            refusal = "cannot download the root document: " + root.Error;
            co_return;
        }
        offer.Roots.push_back(std::move(*root.Body));
    }
    UpdateFetch::Fetched keys;
    Platform::FrameTask fetch = UpdateFetch::CoFetch(baseUrl + std::string(TrustStore::kKeysDocumentName),
                                                     TrustDocuments::kMaxDocumentBytes, keys);
    co_await fetch;
    if (!keys.Body && !keys.NotFound())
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
    // Needed even after a successful `Take`, which does not check the expiry of a keys document
    // taken earlier when none is offered.
    if (std::optional<std::string> why = store.Stale(now))
        refusal = "the update is refused as " + *why;
}
