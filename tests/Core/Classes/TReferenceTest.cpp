/*
 * Checks two kinds of object pool, a single-thread and a multi-thread one, that keep released
 * objects per type and hand them out again. The test types count or probe the constructor, Init
 * and Clear calls the pools make, and the tests compare these counts with the pool's size and
 * limit. Because pools and counters are static, a test must first empty the pools it uses and
 * reset the counters, and only then acquire. Ownership moves with std::unique_ptr: the caller owns
 * an acquired object, and the pool owns it again after a release.
 */
#include "appbridge/Classes/TReference.h"

#include "appbridge/Classes/TMultiThreadReference.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Counts the pool's calls on each object and in total. Each test uses its own tag type so
// that every test starts with empty pools (the pools live for the whole process).
template <int Tag> struct Counted : IReference
{
    // Atomic because the concurrent test creates and destroys objects from several threads.
    static inline std::atomic<int> Constructed{0};
    static inline std::atomic<int> Destroyed{0};
    /// Clear() calls on every object of the type, also on those destroyed since.
    static inline std::atomic<int> AllClears{0};
    // The running total doubles as the id, so after a reset the objects are numbered 0, 1, 2 in
    // the order of their creation.
    int Id = Constructed++;
    int Inits = 0;
    int Clears = 0;
    bool ThrowOnClear = false;

    ~Counted() override { ++Destroyed; }
    void Init() override { ++Inits; }
    void Clear() override
    {
        ++Clears;
        ++AllClears;
        // Counting comes before the throw, so a failed Clear() is counted too.
        if (ThrowOnClear)
            throw std::runtime_error("clear failed");
    }
};

template <int Tag> struct PlainRecord
{
    static inline int Constructed = 0;
    int Id = Constructed++;
};

// A base that does not implement the interface, with a derived object that does.
struct Shape
{
    virtual ~Shape() = default;
};
// Shape knows nothing of IReference, so a pool of Shape can find the interface only from the
// object's dynamic type.
struct ResettableShape : Shape, IReference
{
    int Inits = 0, Clears = 0;
    void Init() override { ++Inits; }
    void Clear() override { ++Clears; }
};

// The pools live for the whole process: each test starts by emptying the pools it uses, so
// that it also holds when the tests are repeated in one process.
template <class Pool> void Drain()
{
    // Restores the limit that an earlier test may have changed; several tests rely on finding 100.
    // The loop then discards each acquired handle at once, which destroys the object, so the count
    // falls by one per turn.
    Pool::SetPoolMaxCount(100);
    while (Pool::PoolCount() > 0)
        (void)Pool::AcquireReference();
}

template <int Tag> void Fresh()
{
    // Draining destroys pooled objects and so raises Destroyed, and it clears nothing back to zero
    // itself. The counters must therefore be reset after both pools are empty.
    Drain<TReference<Counted<Tag>>>();
    Drain<TMultiThreadReference<Counted<Tag>>>();
    Counted<Tag>::Constructed = 0;
    Counted<Tag>::Destroyed = 0;
    Counted<Tag>::AllClears = 0;
}

// Whether another thread finds the multi-thread pool's lock of T taken at this moment.
template <class T> bool PoolLockIsHeld()
{
    // The state is looked up by type and pool kind, so this is the mutex of T's multi-thread pool
    // and of no other.
    std::mutex& lock = ReferencePoolState::State(typeid(T), ReferencePoolState::Kind::MultiThread).Lock;
    // The attempt runs on a thread of its own because calling try_lock() on a std::mutex the
    // calling thread already holds is undefined behaviour. get() waits for the answer, so the
    // reference to the lock outlives its use.
    return std::async(std::launch::async,
                      [&lock]
                      {
                          if (!lock.try_lock())
                              return true;
                          // A successful attempt has taken the lock, which must be given back
                          // before the pool needs it again.
                          lock.unlock();
                          return false;
                      })
        .get();
}

// Records, in each of the pool's calls, whether the pool's lock was held during it.
struct LockProbe : IReference
{
    // -1 means the call has not happened yet, 0 that the lock was free during it, 1 that it was
    // held.
    static inline int HeldInConstructor = -1, HeldInInit = -1, HeldInClear = -1;
    LockProbe() { HeldInConstructor = PoolLockIsHeld<LockProbe>(); }
    void Init() override { HeldInInit = PoolLockIsHeld<LockProbe>(); }
    void Clear() override { HeldInClear = PoolLockIsHeld<LockProbe>(); }
};
} // namespace

TEST(TReferenceTest, EmptyPoolCreatesAnObjectAndInitsItOnce)
{
    Fresh<1>();
    using Pool = TReference<Counted<1>>;
    auto object = Pool::AcquireReference();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Counted<1>::Constructed, 1);
    EXPECT_EQ(object->Inits, 1);
    EXPECT_EQ(object->Clears, 0);
}

TEST(TReferenceTest, ObjectsComeBackFirstInFirstOutWithInitAndClear)
{
    Fresh<2>();
    using Pool = TReference<Counted<2>>;
    auto a = Pool::AcquireReference();
    auto b = Pool::AcquireReference();
    Counted<2>* rawA = a.get();
    Counted<2>* rawB = b.get();
    Pool::ReleaseReference(std::move(a));
    Pool::ReleaseReference(std::move(b));
    EXPECT_EQ(rawA->Clears, 1);
    EXPECT_EQ(rawB->Clears, 1);
    EXPECT_EQ(Pool::PoolCount(), 2u);

    auto first = Pool::AcquireReference();
    auto second = Pool::AcquireReference();
    EXPECT_EQ(first.get(), rawA);
    EXPECT_EQ(second.get(), rawB);
    EXPECT_EQ(first->Inits, 2);
    EXPECT_EQ(second->Inits, 2);
    EXPECT_EQ(Counted<2>::Constructed, 2); // nothing created for the reuse
}

template <class Pool> void FullPoolDropsAfterClear()
{
    using Object = std::remove_reference_t<decltype(*Pool::AcquireReference())>;
    // All 101 objects are held at the same time, so none can be a reused one, and the releases
    // then meet a pool that fills up at the 100th.
    std::vector<std::unique_ptr<Object>> objects;
    for (int i = 0; i < 101; ++i)
        objects.push_back(Pool::AcquireReference());
    for (auto& object : objects)
        Pool::ReleaseReference(std::move(object));
    EXPECT_EQ(Pool::PoolCount(), 100u);
    EXPECT_EQ(Object::Destroyed, 1);
    EXPECT_EQ(Object::AllClears, 101); // the dropped one was cleared too
}

TEST(TReferenceTest, BothPoolsClearTheObjectTheyDropWhenFull)
{
    Fresh<10>();
    FullPoolDropsAfterClear<TReference<Counted<10>>>();
    Fresh<11>();
    FullPoolDropsAfterClear<TMultiThreadReference<Counted<11>>>();
}

TEST(TReferenceTest, MultiThreadPoolCreatesAndInitsOutsideItsLockAndClearsInsideIt)
{
    using Pool = TMultiThreadReference<LockProbe>;
    Drain<Pool>();
    auto object = Pool::AcquireReference(); // a new object
    EXPECT_EQ(LockProbe::HeldInConstructor, 0);
    EXPECT_EQ(LockProbe::HeldInInit, 0);
    Pool::ReleaseReference(std::move(object));
    EXPECT_EQ(LockProbe::HeldInClear, 1);
    // Back to "not called", so that the 0 expected below proves Init() ran again for the pooled
    // object.
    LockProbe::HeldInInit = -1;
    object = Pool::AcquireReference(); // the pooled one
    EXPECT_EQ(LockProbe::HeldInInit, 0);
}

TEST(TReferenceTest, FullPoolKeepsTheFirstHundredAndDropsTheRest)
{
    Fresh<3>();
    using Pool = TReference<Counted<3>>;
    EXPECT_EQ(Pool::PoolMaxCount(), 100);
    std::vector<std::unique_ptr<Counted<3>>> objects;
    for (int i = 0; i < 101; ++i)
        objects.push_back(Pool::AcquireReference());
    for (auto& object : objects)
        Pool::ReleaseReference(std::move(object));

    EXPECT_EQ(Pool::PoolCount(), 100u);
    EXPECT_EQ(Counted<3>::Destroyed, 1); // the 101st was dropped after its Clear()
    int clears = 0;
    // Ids run from 0 to 100 in release order. The set shows that the 100 objects handed out are
    // all different and that the largest id among them is 99.
    std::set<int> kept;
    for (int i = 0; i < 100; ++i)
    {
        auto object = Pool::AcquireReference();
        clears += object->Clears;
        kept.insert(object->Id);
        // Keeping the object here stops it from being destroyed at the end of the turn; it does
        // not go back to the pool.
        objects[i] = std::move(object);
    }
    EXPECT_EQ(clears, 100);
    EXPECT_EQ(kept.size(), 100u);
    EXPECT_EQ(*kept.rbegin(), 99); // the last one released (id 100) is not among them
}

TEST(TReferenceTest, PoolMaxCountLimitsWithoutShrinkingAndZeroTurnsThePoolOff)
{
    Fresh<4>();
    using Pool = TReference<Counted<4>>;
    auto a = Pool::AcquireReference();
    auto b = Pool::AcquireReference();
    auto c = Pool::AcquireReference();
    Pool::ReleaseReference(std::move(a));
    Pool::ReleaseReference(std::move(b));
    // With two objects pooled and a limit of 1, the release of c finds the pool over its limit and
    // destroys c, so Destroyed becomes 1.
    Pool::SetPoolMaxCount(1);
    EXPECT_EQ(Pool::PoolCount(), 2u); // lowering the limit keeps what is there
    Pool::ReleaseReference(std::move(c));
    EXPECT_EQ(Pool::PoolCount(), 2u);
    EXPECT_EQ(Counted<4>::Destroyed, 1);

    // A limit of 0 still lets d and e be taken from the two pooled objects, but their release
    // destroys them. The negative limit acts like 0, so Destroyed goes from 1 to 3.
    Pool::SetPoolMaxCount(0);
    auto d = Pool::AcquireReference();
    auto e = Pool::AcquireReference();
    Pool::ReleaseReference(std::move(d));
    EXPECT_EQ(Pool::PoolCount(), 0u);
    Pool::SetPoolMaxCount(-5);
    Pool::ReleaseReference(std::move(e));
    EXPECT_EQ(Pool::PoolCount(), 0u);
    EXPECT_EQ(Counted<4>::Destroyed, 3);
}

TEST(TReferenceTest, ReleasedHandleIsEmptySoASecondReleaseDoesNothing)
{
    Fresh<5>();
    using Pool = TReference<Counted<5>>;
    auto object = Pool::AcquireReference();
    // Stays valid after the release because the pool then owns the object; it is used below to see
    // that Clear() ran just once.
    Counted<5>* raw = object.get();
    Pool::ReleaseReference(std::move(object));
    EXPECT_EQ(object, nullptr);
    Pool::ReleaseReference(std::move(object));
    Pool::ReleaseReference(nullptr);
    EXPECT_EQ(Pool::PoolCount(), 1u);
    EXPECT_EQ(raw->Clears, 1);
}

TEST(TReferenceTest, ThrowingClearReachesTheCallerAndTheObjectIsNotKept)
{
    Fresh<6>();
    using Pool = TReference<Counted<6>>;
    using LockedPool = TMultiThreadReference<Counted<6>>;
    // The two pools share the counters of the type, not their objects: one object fails in each,
    // which gives the 2 destroyed at the end.
    auto object = Pool::AcquireReference();
    object->ThrowOnClear = true;
    EXPECT_THROW(Pool::ReleaseReference(std::move(object)), std::runtime_error);
    EXPECT_EQ(Pool::PoolCount(), 0u);

    auto locked = LockedPool::AcquireReference();
    locked->ThrowOnClear = true;
    EXPECT_THROW(LockedPool::ReleaseReference(std::move(locked)), std::runtime_error);
    EXPECT_EQ(LockedPool::PoolCount(), 0u); // the lock was released: counting takes it again
    EXPECT_EQ(Counted<6>::Destroyed, 2);
}

// PlainRecord has neither Init() nor Clear(); the same address and a single construction show that
// it is reused all the same.
TEST(TReferenceTest, TypesWithoutTheInterfaceArePooledWithoutCalls)
{
    using Pool = TReference<PlainRecord<1>>;
    Drain<Pool>();
    PlainRecord<1>::Constructed = 0;
    auto a = Pool::AcquireReference();
    PlainRecord<1>* raw = a.get();
    Pool::ReleaseReference(std::move(a));
    EXPECT_EQ(Pool::AcquireReference().get(), raw);
    EXPECT_EQ(PlainRecord<1>::Constructed, 1);
}

TEST(TReferenceTest, DerivedObjectImplementingTheInterfaceIsResetThroughABasePool)
{
    using Pool = TReference<Shape>;
    Drain<Pool>();
    // The object was made outside the pool, which accepts it on release. It had no Init() before
    // that, so the one counted below comes from the later acquire.
    std::unique_ptr<Shape> shape = std::make_unique<ResettableShape>();
    auto* raw = static_cast<ResettableShape*>(shape.get());
    Pool::ReleaseReference(std::move(shape));
    EXPECT_EQ(raw->Clears, 1);
    auto again = Pool::AcquireReference();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(raw->Inits, 1);
}

TEST(TReferenceTest, PoolsAreSeparatePerTypeAndPerKind)
{
    Fresh<7>();
    Fresh<8>();
    using Single = TReference<Counted<7>>;
    using Locked = TMultiThreadReference<Counted<7>>;
    using Other = TReference<Counted<8>>;
    auto object = Single::AcquireReference();
    Counted<7>* raw = object.get();
    Single::ReleaseReference(std::move(object));
    // Changes the limit of this one pool only; the other kind and the other type must still report
    // 100.
    Single::SetPoolMaxCount(3);

    EXPECT_EQ(Locked::PoolCount(), 0u);
    EXPECT_EQ(Other::PoolCount(), 0u);
    EXPECT_EQ(Locked::PoolMaxCount(), 100);
    EXPECT_EQ(Other::PoolMaxCount(), 100);
    auto fromLocked = Locked::AcquireReference();
    EXPECT_NE(fromLocked.get(), raw);
    EXPECT_EQ(Single::PoolCount(), 1u);
    EXPECT_EQ(Single::AcquireReference().get(), raw);
}

// Eight threads each hold at most one object at a time, so the limit of 16 is never a reason to
// drop one here. The counters inside an object are plain integers and rely on the pool giving it
// to one thread at a time.
TEST(TReferenceConcurrentTest, ConcurrentAcquireAndReleaseNeverShareAnObject)
{
    Fresh<9>();
    using Pool = TMultiThreadReference<Counted<9>>;
    Pool::SetPoolMaxCount(16);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    // An object in use has had one Init() more than Clear(): 1 and 0 when new, 2
                    // and 1 after one trip through the pool.
                    auto object = Pool::AcquireReference();
                    // An object handed to two threads at once would see the other's mark.
                    if (object->Inits - object->Clears != 1)
                        shared = true;
                    Pool::ReleaseReference(std::move(object));
                }
            });
    }
    // Joining comes before the checks: by then each handle has been released and the counters no
    // longer move.
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(shared);
    EXPECT_LE(Pool::PoolCount(), 16u);
    // Every object ever made is either pooled or was dropped (and destroyed).
    EXPECT_EQ(static_cast<std::size_t>(Counted<9>::Constructed - Counted<9>::Destroyed), Pool::PoolCount());
}
