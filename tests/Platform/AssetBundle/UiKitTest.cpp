/*
 * Exercises the two places where an app plugs its own classes into the UI kit: a hook that creates
 * image loaders and a factory that creates packages. Both are static, so each test installs its
 * own and puts an empty function back at the end. Static counters in the derived classes show when
 * textures are freed and packages destroyed.
 */
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/UiKit/UiImageLoader.h"
#include "appbridge/Platform/UiKit/UiPackage.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace
{
// An app's loader kind: loads every URL at once from its own table, counts frees.
class TableLoader : public UiImageLoader
{
public:
    // One texture shared by all loaders, so its use count tells how many of them show it. Its
    // single pixel takes four bytes.
    static inline std::shared_ptr<UiTexture> Shared =
        std::make_shared<UiTexture>(std::make_shared<Texture>(1, 1, Bytes(4, 0)));
    static inline int Frees = 0;

protected:
    void LoadExternal() override
    {
        if (Url() == "ui://good")
            OnExternalLoadSuccess(Shared);
        else
            OnExternalLoadFailed();
    }
    void FreeExternal(const std::shared_ptr<UiTexture>& texture) override
    {
        ++Frees;
        // Only the counting is added; the base class still does its own freeing.
        UiImageLoader::FreeExternal(texture);
    }
};

class CountingPackage : public UiPackage
{
public:
    static inline int Destroyed = 0;
    using UiPackage::UiPackage;
    ~CountingPackage() override { ++Destroyed; }
};
} // namespace

TEST(UiKitTest, ImageLoadersGoThroughTheAppsHooksAndCountTextureUses)
{
    UiImageLoader::SetLoaderExtension([] { return std::make_shared<TableLoader>(); });
    auto a = UiImageLoader::Create();
    auto b = UiImageLoader::Create();
    a->SetUrl("ui://good");
    b->SetUrl("ui://good");
    EXPECT_EQ(a->ShownTexture(), TableLoader::Shared);
    EXPECT_EQ(TableLoader::Shared->UseCount(), 2);
    // A changed URL gives up the old texture even though the new load fails, so the count drops
    // from 2 to 1.
    a->SetUrl("ui://bad");
    EXPECT_TRUE(a->LoadFailed());
    EXPECT_FALSE(a->ShownTexture());
    EXPECT_EQ(TableLoader::Shared->UseCount(), 1) << "freeing lowers the use count";
    b->Clear();
    EXPECT_EQ(TableLoader::Shared->UseCount(), 0);
    // One free from the changed URL of a, one from clearing b.
    EXPECT_EQ(TableLoader::Frees, 2);
    UiImageLoader::SetLoaderExtension({});
    auto base = UiImageLoader::Create();
    base->SetUrl("ui://good");
    EXPECT_TRUE(base->LoadFailed()) << "the base kind loads nothing from outside";
}

TEST(UiKitTest, PackagesAreMadeByTheAppsFactoryAndDestroyedWhenRemoved)
{
    UiPackage::SetPackageFactory([](const std::string& name)
                                 { return std::make_shared<CountingPackage>(name); });
    auto bag = UiPackage::AddPackage("Bag");
    EXPECT_EQ(UiPackage::AddPackage("Bag"), bag) << "one object per loaded package";
    EXPECT_TRUE(std::dynamic_pointer_cast<CountingPackage>(bag));
    UiPackage::AddPackage("Shop");
    // This reference would keep the package alive after its removal, and Destroyed would stay 0.
    bag.reset();
    UiPackage::RemovePackage("Bag");
    EXPECT_EQ(CountingPackage::Destroyed, 1);
    EXPECT_FALSE(UiPackage::GetByName("Bag"));
    UiPackage::RemoveAllPackages();
    EXPECT_EQ(CountingPackage::Destroyed, 2);
    UiPackage::SetPackageFactory({});
}
