#include "PixelMemory.h"

#include "base/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define BK_PIXELS_CHECKED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
 #define BK_PIXELS_CHECKED 1
#endif

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #define BK_PIXELS_MAPPED 1
 #include <sys/mman.h>
#endif

// Under the address sanitizer the bytes of a block past what its buffer
// asked for, and every byte of a kept block, are marked unusable: a read or
// write past a buffer, or into one released, is reported as the heap's
// would be.
#if defined(BK_PIXELS_CHECKED)
 #include <sanitizer/asan_interface.h>
#endif

namespace bk
{
namespace
{
constexpr std::size_t smallPage = 4096;
constexpr std::size_t largePage = std::size_t (2) << 20;
// Smaller images gain little: the heap's own reuse serves them.
constexpr std::size_t smallestBlock = std::size_t (256) << 10;
// What is kept for reuse: a window's buffers at the largest size once over.
constexpr std::size_t spareLimit = std::size_t (32) << 20;

std::size_t roundUp (std::size_t n, std::size_t step)
{
    return (n + step - 1) / step * step;
}

// The first `used` bytes usable, the rest of the block not.
void markUsable (std::uint8_t* block, std::size_t used, std::size_t capacity)
{
#if defined(BK_PIXELS_CHECKED)
    ASAN_UNPOISON_MEMORY_REGION (block, used);
    ASAN_POISON_MEMORY_REGION (block + used, capacity - used);
#else
    juce::ignoreUnused (block, used, capacity);
#endif
}

std::size_t capacityFor (std::size_t bytes)
{
    return bytes >= largePage / 2 ? roundUp (bytes, largePage) : roundUp (bytes, smallPage);
}

struct Spare
{
    std::uint8_t* block;
    std::size_t capacity;
    // Mapped ahead for buffers about to be made, not yet taken.
    bool warmed = false;
};

#if BK_PIXELS_MAPPED && defined(MADV_POPULATE_WRITE)
 #define BK_PIXELS_POPULATED 1
#endif

struct Pool
{
    std::mutex lock;
    std::vector<Spare> spare; // oldest first
    std::size_t spareBytes = 0, mappedBytes = 0;
    int mappings = 0;
    // Blocks taken and not given back yet.
    std::size_t taken = 0;
    // The code is going (its library unloaded, or the process ending): a
    // block given back goes back to the system, and the pool with the last.
    bool closing = false;

#if defined(BK_PIXELS_POPULATED)
    // The job that has the system make the pages of blocks readied ahead. It
    // works on the pool's blocks: whoever gives a block back to the system
    // first asks the job to stop and waits for it, so it never touches memory
    // that is no longer the pool's.
    std::mutex populatingLock;
    std::condition_variable populatingEnded;
    std::shared_ptr<CancelFlag> populating; // the job queued or running; null when none
#endif
};

// Set once the pool has gone; blocks are then mapped and given back to the
// system one by one. Constant-initialised and trivially destroyed, so it is
// there until the code goes.
std::atomic<bool> poolGone { false };

// The pool, made on first use; null once it has gone. The pool goes only
// while the code goes, when one thread is left to use it.
Pool* pool()
{
    static Pool* const p = new Pool();
    return poolGone.load (std::memory_order_acquire) ? nullptr : p;
}

std::uint8_t* mapBlock (std::size_t capacity)
{
#if BK_PIXELS_MAPPED
    if (capacity < largePage)
    {
        void* m = mmap (nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return m == MAP_FAILED ? nullptr : static_cast<std::uint8_t*> (m);
    }
    // Aligned to a large page, so that every 2 MB of it can be one.
    const std::size_t span = capacity + largePage;
    void* m = mmap (nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    auto* raw = static_cast<std::uint8_t*> (m);
    auto* start = reinterpret_cast<std::uint8_t*> (roundUp (reinterpret_cast<std::uintptr_t> (raw), largePage));
    if (start > raw)
        munmap (raw, (std::size_t) (start - raw));
    if (auto* end = start + capacity; end < raw + span)
        munmap (end, (std::size_t) (raw + span - end));
 #if defined(MADV_HUGEPAGE)
    madvise (start, capacity, MADV_HUGEPAGE);
 #endif
    return start;
#else
    return static_cast<std::uint8_t*> (std::calloc (capacity, 1));
#endif
}

#if defined(BK_PIXELS_POPULATED)
// Returns once no job populates the pool's blocks (at once when none does).
// A running job stops between two large pages.
void stopPopulating (Pool& p)
{
    std::unique_lock<std::mutex> hold (p.populatingLock);
    if (p.populating != nullptr)
        p.populating->cancel();
    p.populatingEnded.wait (hold, [&p] { return p.populating == nullptr; });
}

// Marks the end of the populating job when the job lets go of it: after it
// ran, or when the worker pool dropped it unrun.
struct PopulatingEnd
{
    explicit PopulatingEnd (Pool& owner) : p (owner) {}

    ~PopulatingEnd()
    {
        const std::lock_guard<std::mutex> hold (p.populatingLock);
        p.populating = nullptr;
        p.populatingEnded.notify_all();
    }

    Pool& p;
};
#endif

// Gives a block back to the system; `p` is the pool it was the pool's, null
// when there is no pool any more.
void unmapBlock (Pool* p, std::uint8_t* block, std::size_t capacity)
{
#if defined(BK_PIXELS_POPULATED)
    if (p != nullptr)
        stopPopulating (*p);
#else
    juce::ignoreUnused (p);
#endif
    // Memory mapped later at these addresses starts usable.
    markUsable (block, capacity, capacity);
#if BK_PIXELS_MAPPED
    munmap (block, capacity);
#else
    juce::ignoreUnused (capacity);
    std::free (block);
#endif
}

// The index of the smallest kept block that holds `wanted` bytes and wastes
// no more than the rounding would, among those not claimed (by index) yet;
// -1 when none does. The pool's lock is held.
[[maybe_unused]] int keptBlockFor (const std::vector<Spare>& spare, std::size_t wanted, const std::vector<bool>& claimed = {})
{
    int best = -1;
    for (size_t i = 0; i < spare.size(); ++i)
        if ((i >= claimed.size() || ! claimed[i]) && spare[i].capacity >= wanted && spare[i].capacity <= 2 * wanted
            && (best < 0 || spare[i].capacity < spare[(size_t) best].capacity))
            best = (int) i;
    return best;
}

// A block of at least `bytes` (capacity returned in `capacity`); `fresh`
// tells whether it is new from the system (and so zeroed).
std::uint8_t* takeBlock (std::size_t bytes, std::size_t& capacity, bool& fresh)
{
    const std::size_t wanted = capacityFor (bytes);
    auto* p = pool();
#if BK_PIXELS_MAPPED
    if (p != nullptr)
    {
        const std::lock_guard<std::mutex> hold (p->lock);
        if (const int found = keptBlockFor (p->spare, wanted); found >= 0)
        {
            const auto best = p->spare.begin() + found;
            auto* block = best->block;
            capacity = best->capacity;
            // A block readied ahead was never written: it is still zero.
            fresh = best->warmed;
            p->spareBytes -= capacity;
            p->spare.erase (best);
            ++p->taken;
            return block;
        }
    }
#endif
    auto* block = mapBlock (wanted);
    if (block == nullptr)
        throw std::bad_alloc();
    capacity = wanted;
    fresh = true;
    if (p != nullptr)
    {
        const std::lock_guard<std::mutex> hold (p->lock);
        p->mappedBytes += wanted;
        ++p->mappings;
        ++p->taken;
    }
    return block;
}

// Hands the blocks the pool lets go to the system, and the pool itself when
// it has gone (`last`).
void dropBlocks (Pool* p, const std::vector<Spare>& dropped, bool last)
{
    for (const auto& d : dropped)
        unmapBlock (p, d.block, d.capacity);
    if (last)
        delete p;
}

void giveBlock (std::uint8_t* block, std::size_t capacity)
{
    auto* p = pool();
    if (p == nullptr)
    {
        unmapBlock (nullptr, block, capacity);
        return;
    }
    std::vector<Spare> dropped;
    bool last = false;
    {
        const std::lock_guard<std::mutex> hold (p->lock);
        --p->taken;
#if BK_PIXELS_MAPPED
        if (capacity <= spareLimit && ! p->closing)
        {
            markUsable (block, 0, capacity);
            p->spare.push_back ({ block, capacity });
            p->spareBytes += capacity;
            block = nullptr;
        }
        // The oldest kept blocks make room.
        std::size_t n = 0;
        while (p->spareBytes > spareLimit && n < p->spare.size())
            p->spareBytes -= p->spare[n++].capacity;
        dropped.assign (p->spare.begin(), p->spare.begin() + (std::ptrdiff_t) n);
        p->spare.erase (p->spare.begin(), p->spare.begin() + (std::ptrdiff_t) n);
#endif
        if (block != nullptr)
            dropped.push_back ({ block, capacity });
        for (const auto& d : dropped)
            p->mappedBytes -= d.capacity;
        last = p->closing && p->taken == 0;
        if (last)
            poolGone.store (true, std::memory_order_release);
    }
    dropBlocks (p, dropped, last);
}

// Lets the kept blocks go to the system and the pool close: it goes with the
// last block given back (at once when none is out).
void closePool()
{
    auto* p = pool();
    if (p == nullptr)
        return;
    std::vector<Spare> dropped;
    bool last = false;
    {
        const std::lock_guard<std::mutex> hold (p->lock);
        p->closing = true;
        dropped.swap (p->spare);
        for (const auto& d : dropped)
            p->mappedBytes -= d.capacity;
        p->spareBytes = 0;
        last = p->taken == 0;
        if (last)
            poolGone.store (true, std::memory_order_release);
    }
    dropBlocks (p, dropped, last);
}

// Made while the code is loaded, before any picture is, so it goes after
// every picture a static holds (statics go in the reverse order of their
// making): the pool closes as the code goes, whether a host unloads the
// instrument's library or the process ends, and gives all it holds back.
struct PoolCloser
{
    PoolCloser() { pool(); }
    ~PoolCloser() { closePool(); }
};
const PoolCloser poolCloser;

// The renderer's software image, its pixels in a PixelBlock.
class BlockPixelData final : public juce::ImagePixelData
{
public:
    BlockPixelData (juce::Image::PixelFormat f, int w, int h, bool clear)
        : juce::ImagePixelData (f, w, h),
          pixelStride (f == juce::Image::RGB ? 3 : (f == juce::Image::ARGB ? 4 : 1)),
          lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3),
          pixels ((std::size_t) lineStride * (std::size_t) juce::jmax (1, h), clear)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (std::size_t) x * (std::size_t) pixelStride + (std::size_t) y * (std::size_t) lineStride;
        bitmap.data = pixels.data() + offset;
        bitmap.size = (std::size_t) height * (std::size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        auto* copy = new BlockPixelData (pixelFormat, width, height, false);
        std::memcpy (copy->pixels.data(), pixels.data(), (std::size_t) lineStride * (std::size_t) height);
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override;

private:
    const int pixelStride, lineStride;
    PixelBlock pixels;
};

class BlockImageType final : public juce::ImageType
{
public:
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat f, int w, int h, bool clear) const override
    {
        return *new BlockPixelData (f, w, h, clear);
    }

    // Any other kind converts to this one by copying; a software image is
    // drawn and read alike.
    int getTypeID() const override { return 0x424b5042; }
};

std::unique_ptr<juce::ImageType> BlockPixelData::createType() const
{
    return std::make_unique<BlockImageType>();
}
} // namespace

PixelBlock::PixelBlock (std::size_t count, bool zeroed)
{
    if (count == 0)
        return;
    bool fresh = false;
    bytes = takeBlock (count, capacity, fresh);
    used = count;
    markUsable (bytes, used, capacity);
    if (zeroed && ! fresh)
        std::memset (bytes, 0, count);
}

PixelBlock::~PixelBlock()
{
    release();
}

PixelBlock::PixelBlock (PixelBlock&& other) noexcept
    : bytes (std::exchange (other.bytes, nullptr)), used (std::exchange (other.used, 0)), capacity (std::exchange (other.capacity, 0))
{
}

PixelBlock& PixelBlock::operator= (PixelBlock&& other) noexcept
{
    if (this != &other)
    {
        release();
        bytes = std::exchange (other.bytes, nullptr);
        used = std::exchange (other.used, 0);
        capacity = std::exchange (other.capacity, 0);
    }
    return *this;
}

void PixelBlock::resize (std::size_t count)
{
    if (count <= capacity && bytes != nullptr)
    {
        used = count;
        markUsable (bytes, used, capacity);
        return;
    }
    *this = PixelBlock (count, false);
}

void PixelBlock::release() noexcept
{
    if (bytes != nullptr)
        giveBlock (bytes, capacity);
    bytes = nullptr;
    used = capacity = 0;
}

juce::Image makeImage (juce::Image::PixelFormat format, int width, int height, bool clear)
{
    const int stride = format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1);
    const auto bytes = (std::size_t) juce::jmax (1, width) * (std::size_t) stride * (std::size_t) juce::jmax (1, height);
    if (bytes < smallestBlock)
        return juce::Image (format, width, height, clear);
    return juce::Image (format, width, height, clear, BlockImageType());
}

void warmPixelMemory (const std::vector<std::size_t>& sizes)
{
#if defined(BK_PIXELS_POPULATED)
    auto* pp = pool();
    if (pp == nullptr)
        return;
    auto& p = *pp;
    // The sizes the kept blocks cannot serve, each kept block serving one.
    std::vector<std::size_t> missing;
    std::vector<Spare> dropped;
    {
        const std::lock_guard<std::mutex> hold (p.lock);
        if (p.closing)
            return;
        std::vector<bool> claimed (p.spare.size(), false);
        auto largestFirst = sizes;
        std::sort (largestFirst.begin(), largestFirst.end(), std::greater<>());
        for (const auto bytes : largestFirst)
        {
            const std::size_t wanted = capacityFor (bytes);
            const int best = keptBlockFor (p.spare, wanted, claimed);
            if (best >= 0)
                claimed[(size_t) best] = true;
            else if (bytes >= smallestBlock)
                missing.push_back (wanted);
        }
        // Blocks readied for an earlier size that no buffer took go.
        for (size_t i = p.spare.size(); i-- > 0;)
            if (p.spare[i].warmed && ! claimed[i])
            {
                dropped.push_back (p.spare[i]);
                p.spareBytes -= p.spare[i].capacity;
                p.mappedBytes -= p.spare[i].capacity;
                p.spare.erase (p.spare.begin() + (std::ptrdiff_t) i);
            }
    }
    for (const auto& d : dropped)
        unmapBlock (&p, d.block, d.capacity);
    std::vector<Spare> made;
    std::size_t total = 0;
    for (const auto capacity : missing)
    {
        if (total + capacity > spareLimit)
            break;
        if (auto* block = mapBlock (capacity))
        {
            made.push_back ({ block, capacity, true });
            total += capacity;
        }
    }
    if (made.empty())
        return;
    {
        const std::lock_guard<std::mutex> hold (p.lock);
        for (const auto& m : made)
        {
            markUsable (m.block, 0, m.capacity);
            p.spare.push_back (m);
            p.spareBytes += m.capacity;
            p.mappedBytes += m.capacity;
            ++p.mappings;
        }
    }
    // The kernel makes the pages now, as a job of the background pool,
    // without writing what they hold: a block taken meanwhile is drawn into
    // as it is, and a block given back to the system first stops the job.
    stopPopulating (p);
    auto job = std::make_shared<CancelFlag>();
    {
        const std::lock_guard<std::mutex> hold (p.populatingLock);
        p.populating = job;
    }
    auto end = std::make_shared<PopulatingEnd> (p);
    WorkerPool::background().post ([made, end] (const CancelFlag& stop)
                                   {
                                       for (const auto& m : made)
                                           for (std::size_t at = 0; at < m.capacity && ! stop.isCancelled(); at += largePage)
                                               madvise (m.block + at, std::min (largePage, m.capacity - at), MADV_POPULATE_WRITE);
                                   },
                                   job);
#else
    juce::ignoreUnused (sizes);
#endif
}

PixelMemoryFigures pixelMemoryFigures()
{
    auto* p = pool();
    if (p == nullptr)
        return {};
    const std::lock_guard<std::mutex> hold (p->lock);
    return { p->mappedBytes, p->spareBytes, p->mappings };
}

void releaseSparePixelMemory()
{
    auto* p = pool();
    if (p == nullptr)
        return;
    std::vector<Spare> dropped;
    {
        const std::lock_guard<std::mutex> hold (p->lock);
        dropped.swap (p->spare);
        for (const auto& d : dropped)
            p->mappedBytes -= d.capacity;
        p->spareBytes = 0;
    }
    dropBlocks (p, dropped, false);
}
} // namespace bk
