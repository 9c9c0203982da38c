// Writing a large report to its file: the text put together in a buffer and
// written in large pieces, its long arrays put together on several threads
// at once, and the pages of the report it replaces let go of meanwhile.
// Internal to the output layer (report_json.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <sys/types.h>

// Text put together in a buffer and written in large pieces, which the
// stream passes on without copying them: a million ranges are some 60 MB of
// text. On a file, what is written is handed on to the disk as it goes (not
// waited for), so that the commit at the end (fsync) has little left to wait
// for.
class piece_writer {
public:
    static constexpr size_t SIZE = 1 << 20;        // the buffer it is given, where there is memory
    static constexpr size_t SMALLEST = 16 * 1024;  // else, at least this one
    static constexpr uint64_t HAND_ON = 8 << 20;   // bytes written between two writeback starts

    piece_writer(FILE *out, char *buffer, size_t size)
        : out_(out), fd_(fileno(out)), buf_(buffer), size_(size)
    {
    }
    ~piece_writer() { finish(); }
    piece_writer(const piece_writer &) = delete;
    piece_writer &operator=(const piece_writer &) = delete;

    // Room for n more bytes (n <= SMALLEST).
    char *room(size_t n)
    {
        if (size_ - used_ < n)
            flush();
        return buf_ + used_;
    }
    void advance(char *to) { used_ = (size_t)(to - buf_); }
    void text(const char *s, size_t n)
    {
        while (n > 0) {
            if (used_ == size_)
                flush();
            const size_t k = n < size_ - used_ ? n : size_ - used_;
            memcpy(buf_ + used_, s, k);
            used_ += k;
            s += k;
            n -= k;
        }
    }
    // The buffer written out.
    void flush();
    // Writes what is left: afterwards every byte is on the stream, or the
    // stream has its error flag set and errno is the error of the first
    // write that failed (also one another thread made through write_out).
    void finish();

    // The stream's file descriptor; -1 for a stream in memory.
    int fd() const { return fd_; }
    // n bytes put together elsewhere, after the buffer was flushed; one
    // caller at a time. Nothing more is written once a write has failed.
    // True when the bytes written since the last writeback start are due to
    // be handed on to the disk: [*from, *from + *length), for the caller to
    // start (start_writeback) when it likes.
    bool write_out(const char *p, size_t n, uint64_t *from, uint64_t *length);
    void start_writeback(uint64_t from, uint64_t length) const;

private:
    FILE *out_;
    int fd_;
    char *buf_;
    size_t size_;
    size_t used_ = 0;
    bool finished_ = false;
    uint64_t written_ = 0, started_ = 0;  // bytes on the stream; those of them started to the disk
    int error_ = 0;                       // errno of the first write that failed
};

// A long array's text in chunks, each put together on whichever thread is
// free and written in its place in the order of the chunks.
struct chunk_text {
    static constexpr size_t STATE = 128;  // bytes of the state a chunk starts from, at most

    size_t chunks = 0;  // how many
    size_t most = 0;    // bytes one chunk's text takes at most
    void *context = nullptr;
    // In chunk order, one call at a time: the state chunk starts from, put
    // into state (STATE bytes, aligned as for any scalar).
    void (*start)(void *context, size_t chunk, void *state) = nullptr;
    // The chunk's text from that state, into out (room for most bytes);
    // gives its end. Called on several threads at once.
    char *(*text)(const void *context, size_t chunk, const void *state, char *out) = nullptr;
};

// A report's long array of ranges goes in chunks of this many (write_chunks),
// a shorter one as one piece of the writer's text: about a megabyte of text
// a chunk, which stays in its thread's cache.
constexpr size_t REPORT_CHUNK_RANGES = 16384;

// Writes the chunks of c through w, after what w holds, on up to
// `threads` threads (this one among them). False when it wrote nothing: a
// stream in memory, or no memory for a chunk's buffer; the caller then
// writes the text itself.
bool write_chunks(piece_writer &w, const chunk_text &c, int threads);
// The threads write_chunks is given on this machine: a few, while
// processors remain for the rest of the system.
int chunk_threads();

// The cached pages of the regular file at a name about to be replaced, let
// go of by a thread of their own while the new file is written: the rename
// over the old file would otherwise free them all itself, some milliseconds
// for a report of a million ranges. The old file stays whole on the disk
// until the rename; a name that holds no regular file is not opened.
class old_pages_release {
public:
    explicit old_pages_release(const char *name);
    // Waits for the thread and closes the old file: after the rename, what
    // is left of it (its blocks) is freed here.
    ~old_pages_release();
    old_pages_release(const old_pages_release &) = delete;
    old_pages_release &operator=(const old_pages_release &) = delete;

private:
    static void *thread_main(void *self);
    int fd_ = -1;
    bool threaded_ = false;
    pthread_t thread_{};
};
