// A small hot code module: a component type the tests create by name, and types for discovery.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

namespace HotTest
{
class IScore
{
public:
    virtual ~IScore() = default;
    virtual int Score() const = 0;
};

class ScoreKeeper : public Platform::Behaviour, public IScore
{
public:
    int Score() const override { return 42; }
};

class BonusKeeper : public ScoreKeeper
{
public:
    int Score() const override { return 43; }
};

struct ScorePoint : IScore
{
    int Score() const override { return 1; }
};
} // namespace HotTest

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    using namespace Platform::HotModule;
    RegisterInterface<HotTest::IScore>();
    RegisterClass<HotTest::ScoreKeeper, Platform::Behaviour, HotTest::IScore>();
    RegisterClass<HotTest::BonusKeeper, HotTest::ScoreKeeper>();
    RegisterValueType<HotTest::ScorePoint, HotTest::IScore>();
}
