// The ranges of a list kept whole in a few bytes each. A drive with millions
// of scattered differences gives millions of ranges; as plain pairs of LBAs
// (16 bytes each) in one growing array they would take that much memory
// again at each doubling. Here each range but the last is two variable-length
// numbers (its gap from the range before, its length less one) in blocks that
// are only ever added, never moved; the last stays plain, so that the next
// LBA can extend it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

struct lba_range {
    uint64_t low;   // low <= high
    uint64_t high;
};

class range_store {
    struct block {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t used = 0, capacity = 0;
    };

public:
    // Goes through the ranges in the order added, each decoded in turn: the
    // reference a dereference gives stays good until the iterator moves.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = lba_range;
        using difference_type = std::ptrdiff_t;
        using pointer = const lba_range *;
        using reference = const lba_range &;

        iterator() = default;
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        iterator &operator++();
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator &other) const { return index_ == other.index_; }
        bool operator!=(const iterator &other) const { return index_ != other.index_; }

    private:
        friend class range_store;
        iterator(const range_store *store, uint64_t index);
        void load();  // current_ from the bytes at block_, offset_ (or the tail)

        const range_store *store_ = nullptr;
        uint64_t index_ = 0;
        size_t block_ = 0;
        uint32_t offset_ = 0;
        uint64_t base_ = 0;  // one past the previous range's high (0 before the first)
        lba_range current_{};
    };
    using const_iterator = iterator;
    using value_type = lba_range;

    range_store() = default;
    range_store(const range_store &other);
    range_store &operator=(const range_store &other);
    // The moved-from store is left empty.
    range_store(range_store &&other) noexcept;
    range_store &operator=(range_store &&other) noexcept;
    // To and from the plain list a checkpoint holds.
    range_store(const std::vector<lba_range> &ranges);
    range_store &operator=(const std::vector<lba_range> &ranges);
    operator std::vector<lba_range>() const;

    void push_back(const lba_range &r);
    // The last range, plain: the one an adjacent LBA extends (size() != 0).
    lba_range &back() { return tail_; }
    const lba_range &back() const { return tail_; }
    size_t size() const { return (size_t)count_; }
    bool empty() const { return count_ == 0; }
    void clear();
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, count_); }
    // Bytes of the blocks allocated, for a check of how compact it stays.
    size_t bytes_allocated() const;

private:
    void encode_tail();

    std::vector<block> blocks_;
    uint64_t count_ = 0;      // ranges, the tail included
    uint64_t tail_base_ = 0;  // one past the high of the range before the tail
    lba_range tail_{};
};
