// The compact range list: LEB128 numbers (seven bits a byte, the high bit
// set on every byte but the last) in blocks of growing size.
#include "compare/range_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Two numbers of at most ten bytes each: a range never straddles two blocks.
constexpr uint32_t MOST_BYTES_A_RANGE = 20;
// The first block is small, as most lists hold few ranges (a compare of many
// regions has a list for each); each later one twice the last, up to a size
// whose slack is no matter.
constexpr uint32_t FIRST_BLOCK = 256;
constexpr uint32_t LARGEST_BLOCK = 64 * 1024;

inline unsigned char *put_number(unsigned char *p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = (unsigned char)(v | 0x80);
        v >>= 7;
    }
    *p++ = (unsigned char)v;
    return p;
}

inline const unsigned char *get_number(const unsigned char *p, uint64_t *v)
{
    uint64_t out = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char b = *p++;
        out |= (uint64_t)(b & 0x7F) << shift;
        if ((b & 0x80) == 0)
            break;
    }
    *v = out;
    return p;
}

}  // namespace

range_store::range_store(const range_store &other)
{
    *this = other;
}

range_store &range_store::operator=(const range_store &other)
{
    if (this == &other)
        return *this;
    std::vector<block> copy(other.blocks_.size());
    for (size_t i = 0; i < copy.size(); i++) {
        const block &from = other.blocks_[i];
        copy[i].bytes.reset(new unsigned char[from.capacity]);
        memcpy(copy[i].bytes.get(), from.bytes.get(), from.used);
        copy[i].used = from.used;
        copy[i].capacity = from.capacity;
    }
    blocks_.swap(copy);
    count_ = other.count_;
    tail_base_ = other.tail_base_;
    tail_ = other.tail_;
    return *this;
}

range_store::range_store(range_store &&other) noexcept
{
    *this = std::move(other);
}

range_store &range_store::operator=(range_store &&other) noexcept
{
    if (this == &other)
        return *this;
    blocks_ = std::move(other.blocks_);
    count_ = other.count_;
    tail_base_ = other.tail_base_;
    tail_ = other.tail_;
    other.clear();
    return *this;
}

range_store::range_store(const std::vector<lba_range> &ranges)
{
    *this = ranges;
}

range_store &range_store::operator=(const std::vector<lba_range> &ranges)
{
    clear();
    for (const lba_range &r : ranges)
        push_back(r);
    return *this;
}

range_store::operator std::vector<lba_range>() const
{
    std::vector<lba_range> out;
    out.reserve(size());
    for (const lba_range &r : *this)
        out.push_back(r);
    return out;
}

void range_store::clear()
{
    blocks_.clear();
    count_ = 0;
    tail_base_ = 0;
    tail_ = {};
}

size_t range_store::bytes_allocated() const
{
    size_t n = 0;
    for (const block &b : blocks_)
        n += b.capacity;
    return n;
}

void range_store::encode_tail()
{
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < MOST_BYTES_A_RANGE) {
        const uint32_t size =
            blocks_.empty() ? FIRST_BLOCK : std::min(LARGEST_BLOCK, blocks_.back().capacity * 2);
        block b;
        b.bytes.reset(new unsigned char[size]);
        b.capacity = size;
        blocks_.push_back(std::move(b));
    }
    block &b = blocks_.back();
    // Differences modulo 2^64: ascending ranges give small numbers, and any
    // other order still comes back as it went in.
    unsigned char *p = b.bytes.get() + b.used;
    p = put_number(p, tail_.low - tail_base_);
    p = put_number(p, tail_.high - tail_.low);
    b.used = (uint32_t)(p - b.bytes.get());
    tail_base_ = tail_.high + 1;
}

void range_store::push_back(const lba_range &r)
{
    if (count_ != 0)
        encode_tail();
    tail_ = r;
    count_++;
}

range_store::iterator::iterator(const range_store *store, uint64_t index)
    : store_(store), index_(index)
{
    if (index_ < store_->count_)
        load();
}

void range_store::iterator::load()
{
    if (index_ + 1 == store_->count_) {
        current_ = store_->tail_;
        return;
    }
    if (offset_ == store_->blocks_[block_].used) {
        block_++;
        offset_ = 0;
    }
    const unsigned char *start = store_->blocks_[block_].bytes.get();
    const unsigned char *p = start + offset_;
    uint64_t gap, length;
    p = get_number(p, &gap);
    p = get_number(p, &length);
    offset_ = (uint32_t)(p - start);
    current_.low = base_ + gap;
    current_.high = current_.low + length;
    base_ = current_.high + 1;
}

range_store::iterator &range_store::iterator::operator++()
{
    index_++;
    if (index_ < store_->count_)
        load();
    return *this;
}
