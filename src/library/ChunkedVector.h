#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace bk
{
// A list that grows in pieces: past its first piece, an append takes a new
// piece of room when the last is full and never moves what is already
// there, so an append costs the same at any size (a std::vector moves all
// it holds each time its room runs out). The first piece grows as a
// vector's room does (up to a piece, a millisecond's copy at most), so a
// short list takes little memory. Elements are reached by number, as in a
// vector, through one more look-up; an element's address stays from the
// time it is past the first piece until it is removed.
//
// The library's records and what its search keeps of each live in such
// lists, so that a scan adding a million sounds never holds the library's
// lock for a copy of them all.
template <typename T, size_t PieceBytes = (size_t) 2 << 20>
class ChunkedVector
{
    static constexpr size_t floorPowerOfTwo (size_t n)
    {
        size_t p = 1;
        while (p * 2 <= n)
            p *= 2;
        return p;
    }

public:
    // Elements per piece: a power of two, so a number splits by a shift.
    static constexpr size_t piece = floorPowerOfTwo (std::max<size_t> (1, PieceBytes / sizeof (T)));

    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    template <bool isConst>
    class Iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<isConst, const T*, T*>;
        using reference = std::conditional_t<isConst, const T&, T&>;
        using Owner = std::conditional_t<isConst, const ChunkedVector, ChunkedVector>;

        Iterator() = default;
        Iterator (Owner* o, size_t i) : owner (o), at (i) {}
        // A constant iterator from the other kind.
        template <bool c = isConst, typename = std::enable_if_t<c>>
        Iterator (const Iterator<false>& other) : owner (other.owner), at (other.at)
        {
        }

        reference operator*() const { return (*owner)[at]; }
        pointer operator->() const { return &(*owner)[at]; }
        reference operator[] (difference_type n) const { return (*owner)[(size_t) ((difference_type) at + n)]; }
        Iterator& operator++()
        {
            ++at;
            return *this;
        }
        Iterator operator++ (int)
        {
            auto old = *this;
            ++at;
            return old;
        }
        Iterator& operator--()
        {
            --at;
            return *this;
        }
        Iterator operator-- (int)
        {
            auto old = *this;
            --at;
            return old;
        }
        Iterator& operator+= (difference_type n)
        {
            at = (size_t) ((difference_type) at + n);
            return *this;
        }
        Iterator& operator-= (difference_type n)
        {
            at = (size_t) ((difference_type) at - n);
            return *this;
        }
        Iterator operator+ (difference_type n) const
        {
            auto r = *this;
            return r += n;
        }
        friend Iterator operator+ (difference_type n, const Iterator& i) { return i + n; }
        Iterator operator- (difference_type n) const
        {
            auto r = *this;
            return r -= n;
        }
        difference_type operator- (const Iterator& o) const { return (difference_type) at - (difference_type) o.at; }
        bool operator== (const Iterator& o) const { return at == o.at; }
        bool operator!= (const Iterator& o) const { return at != o.at; }
        bool operator<(const Iterator& o) const { return at < o.at; }
        bool operator> (const Iterator& o) const { return at > o.at; }
        bool operator<= (const Iterator& o) const { return at <= o.at; }
        bool operator>= (const Iterator& o) const { return at >= o.at; }
        size_t index() const { return at; }

    private:
        template <bool>
        friend class Iterator;
        Owner* owner = nullptr;
        size_t at = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    ChunkedVector() = default;
    ~ChunkedVector() { release(); }

    ChunkedVector (const ChunkedVector& other) { append (other.begin(), other.end()); }
    ChunkedVector (ChunkedVector&& other) noexcept { swap (other); }
    ChunkedVector& operator= (const ChunkedVector& other)
    {
        if (this != &other)
        {
            clear();
            append (other.begin(), other.end());
        }
        return *this;
    }
    ChunkedVector& operator= (ChunkedVector&& other) noexcept
    {
        if (this != &other)
        {
            release();
            swap (other);
        }
        return *this;
    }
    ChunkedVector (std::initializer_list<T> items) { append (items.begin(), items.end()); }

    // The same elements as a vector, and from one: for code that keeps a
    // copy of a list (a test that puts back what it found).
    explicit ChunkedVector (const std::vector<T>& items) { append (items.begin(), items.end()); }
    ChunkedVector& operator= (const std::vector<T>& items)
    {
        clear();
        append (items.begin(), items.end());
        return *this;
    }
    operator std::vector<T>() const { return std::vector<T> (begin(), end()); }

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t capacity() const noexcept { return pieces.size() <= 1 ? firstRoom : piece * pieces.size(); }

    T& operator[] (size_t i) noexcept { return pieces[i / piece][i % piece]; }
    const T& operator[] (size_t i) const noexcept { return pieces[i / piece][i % piece]; }
    T& at (size_t i) noexcept
    {
        jassert (i < count);
        return (*this)[i];
    }
    const T& at (size_t i) const noexcept
    {
        jassert (i < count);
        return (*this)[i];
    }
    T& front() noexcept { return (*this)[0]; }
    const T& front() const noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[count - 1]; }
    const T& back() const noexcept { return (*this)[count - 1]; }

    iterator begin() noexcept { return { this, 0 }; }
    iterator end() noexcept { return { this, count }; }
    const_iterator begin() const noexcept { return { this, 0 }; }
    const_iterator end() const noexcept { return { this, count }; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The elements [from, from + n) of one piece as one run: `n` is at most
    // what is left of the piece (and of the list).
    const T* run (size_t from, size_t& n) const noexcept
    {
        n = std::min (count - from, piece - from % piece);
        return &(*this)[from];
    }

    template <typename... Args>
    T& emplace_back (Args&&... args)
    {
        if (count == capacity())
        {
            // Made before the room moves: the arguments may be elements.
            T item (std::forward<Args> (args)...);
            grow (count + 1);
            return place (std::move (item));
        }
        return place (std::forward<Args> (args)...);
    }
    void push_back (const T& item) { emplace_back (item); }
    void push_back (T&& item) { emplace_back (std::move (item)); }

    // Appends `n` elements that must stay side by side (at most a piece):
    // where they would run past the end of a piece, the rest of it is
    // filled with default elements first. Returns the first one's number.
    size_t appendRun (const T* items, size_t n)
    {
        jassert (n <= piece);
        if (count % piece + n > piece)
            while (count % piece != 0)
                emplace_back();
        if (count + n > capacity())
            grow (count + n);
        const auto start = count;
        for (size_t k = 0; k < n; ++k)
            place (items[k]);
        return start;
    }

    template <typename InputIt>
    void append (InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            emplace_back (*first);
    }

    void pop_back() noexcept
    {
        --count;
        (*this)[count].~T();
    }

    // Removes [first, last), moving the elements after it down.
    iterator erase (const_iterator first, const_iterator last)
    {
        const auto from = first.index(), to = last.index();
        if (from < to)
        {
            std::move (begin() + (difference_type) to, end(), begin() + (difference_type) from);
            for (size_t n = to - from; n > 0; --n)
                pop_back();
        }
        return begin() + (difference_type) from;
    }
    iterator erase (const_iterator at) { return erase (at, at + 1); }

    // Room for `n` elements: exactly that much when it all fits the first
    // piece (a list filled once), else the first piece whole and as many
    // more as it takes. Never moves an element past the first piece.
    void reserve (size_t n)
    {
        if (n > capacity())
            grow (n, true);
    }

    void clear() noexcept { release(); }

    bool operator== (const ChunkedVector& other) const
    {
        return count == other.count && std::equal (begin(), end(), other.begin());
    }
    bool operator!= (const ChunkedVector& other) const { return ! (*this == other); }

    void swap (ChunkedVector& other) noexcept
    {
        pieces.swap (other.pieces);
        std::swap (count, other.count);
        std::swap (firstRoom, other.firstRoom);
    }

private:
    std::vector<T*> pieces;
    size_t count = 0;
    size_t firstRoom = 0; // the first piece's room (`piece` once a second is there)

    template <typename... Args>
    T& place (Args&&... args)
    {
        T* slot = &(*this)[count];
        ::new ((void*) slot) T (std::forward<Args> (args)...);
        ++count;
        return *slot;
    }

    static T* allocate (size_t n) { return std::allocator<T>().allocate (n); }
    static void deallocate (T* p, size_t n) { std::allocator<T>().deallocate (p, n); }

    // Room for at least `needed` elements: the first piece grows (to exactly
    // `needed` when `exact`, else at least to twice its room) until it is
    // whole; after it, one more whole piece.
    void grow (size_t needed, bool exact = false)
    {
        if (firstRoom < piece)
        {
            auto room = exact ? needed : std::max (needed, std::max<size_t> (4, 2 * firstRoom));
            room = std::min (room, piece);
            T* first = allocate (room);
            if (! pieces.empty())
            {
                T* old = pieces[0];
                for (size_t i = 0; i < count; ++i)
                {
                    ::new ((void*) (first + i)) T (std::move_if_noexcept (old[i]));
                    old[i].~T();
                }
                deallocate (old, firstRoom);
                pieces[0] = first;
            }
            else
                pieces.push_back (first);
            firstRoom = room;
            if (needed <= room)
                return;
        }
        while (capacity() < needed)
            pieces.push_back (allocate (piece));
    }

    void release() noexcept
    {
        for (size_t i = count; i > 0; --i)
            (*this)[i - 1].~T();
        for (size_t k = 0; k < pieces.size(); ++k)
            deallocate (pieces[k], k == 0 ? firstRoom : piece);
        pieces.clear();
        count = 0;
        firstRoom = 0;
    }
};
} // namespace bk
