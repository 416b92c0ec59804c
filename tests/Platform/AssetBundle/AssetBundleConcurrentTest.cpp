/*
 * Races eight threads that load the same asset from one shared bundle against a ninth that makes
 * and unloads scene bundles. Odd threads go through a request and even ones load directly, so both
 * paths compete for one object. No frames are run: waiting is a plain yield loop on the request.
 * The final comparisons come after the joins, when nothing writes any more.
 */
#include "BundleSamples.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"

#include <gtest/gtest.h>
#include <thread>

using namespace Platform;

// Bundles may be made, searched, loaded from and unloaded on any thread.
TEST(AssetBundleConcurrentTest, ThreadsLoadingOneAssetShareOneObjectWhileSceneBundlesComeAndGo)
{
    auto bundle = AssetBundle::LoadFromMemory(BundleSamples::MixedBundle());
    ASSERT_TRUE(bundle);
    // Sized before a thread starts, and each thread writes just its own slot, so no lock is
    // needed. The slot also keeps the asset alive between rounds, so later loads must find that
    // same object.
    std::vector<std::shared_ptr<Object>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    std::shared_ptr<Object> asset;
                    if (t % 2)
                    {
                        auto request = bundle->LoadAssetAsync("strings");
                        while (!request->IsDone())
                            std::this_thread::yield();
                        asset = request->Asset();
                    }
                    else
                        asset = bundle->LoadAsset("strings");
                    if (!seen[t])
                        seen[t] = asset;
                    EXPECT_EQ(asset, seen[t]);
                }
            });
    threads.emplace_back(
        []
        {
            for (int i = 0; i < 50; ++i)
            {
                BundleWriter writer;
                writer.SetHoldsScenes(true);
                writer.AddAsset("scene" + std::to_string(i), BundleFormat::AssetType::Scene, {});
                auto request = AssetBundle::LoadFromMemoryAsync(writer.Build());
                while (!request->IsDone())
                    std::this_thread::yield();
                AssetBundle::LoadedSceneBundles();
                request->Bundle()->Unload();
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& asset : seen)
        EXPECT_EQ(asset, seen[0]);
    EXPECT_TRUE(AssetBundle::LoadedSceneBundles().empty());
}
