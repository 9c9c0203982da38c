// The report's file: its text written in large pieces, its long arrays put
// together on several threads, the old report's pages let go of meanwhile
// (report_file.h).
#include "output/report_file.h"
#include "base/stop_signals.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A thread that takes none of the run's stop signals: those are the main
// thread's, whose handler writes the report. False when none could be had.
bool start_quiet_thread(pthread_t *thread, void *(*main)(void *), void *arg)
{
    stop_signals_blocked quiet;
    return pthread_create(thread, nullptr, main, arg) == 0;
}

}  // namespace

bool piece_writer::write_out(const char *p, size_t n, uint64_t *from, uint64_t *length)
{
    if (error_ != 0)
        return false;  // the stream has failed: the rest would fail the same way
    errno = 0;
    if (fwrite(p, 1, n, out_) != n || ferror(out_)) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    written_ += n;
    if (written_ - started_ < HAND_ON || fd_ < 0 || fflush(out_) != 0)
        return false;
    *from = started_;
    *length = written_ - started_;
    started_ = written_;
    return true;
}

void piece_writer::start_writeback(uint64_t from, uint64_t length) const
{
    sync_file_range(fd_, (off_t)from, (off_t)length, SYNC_FILE_RANGE_WRITE);
}

void piece_writer::flush()
{
    if (used_ == 0)
        return;
    uint64_t from = 0, length = 0;
    const bool due = write_out(buf_, used_, &from, &length);
    used_ = 0;
    if (due)
        start_writeback(from, length);
}

void piece_writer::finish()
{
    if (finished_)
        return;
    finished_ = true;
    flush();
    if (error_ != 0)
        errno = error_;
}

// ---------------------------------------------------------------- chunks on several threads

namespace {

constexpr int MOST_THREADS = 4;

// A chunk is claimed and its start state made in chunk order (claim_lock);
// its text is put together on the thread that claimed it, in a buffer of
// that thread's own, and written by that thread once every chunk before it
// is (turn): no text moves between threads, and the writes, which the
// kernel takes one at a time anyway, overlap with the putting together.
struct chunk_run {
    piece_writer *w;
    const chunk_text *c;
    pthread_mutex_t claim_lock = PTHREAD_MUTEX_INITIALIZER;
    size_t next = 0;  // the next chunk to claim
    pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t turn_changed = PTHREAD_COND_INITIALIZER;
    size_t turn = 0;  // the chunk written next
};

struct chunk_worker {
    chunk_run *run = nullptr;
    char *buffer = nullptr;  // c->most bytes
    pthread_t thread{};
    bool started = false;
    alignas(std::max_align_t) unsigned char state[chunk_text::STATE];
};

void work(chunk_worker &k)
{
    chunk_run &r = *k.run;
    const chunk_text &c = *r.c;
    for (;;) {
        pthread_mutex_lock(&r.claim_lock);
        if (r.next == c.chunks) {
            pthread_mutex_unlock(&r.claim_lock);
            return;
        }
        const size_t chunk = r.next++;
        c.start(c.context, chunk, k.state);
        pthread_mutex_unlock(&r.claim_lock);

        const char *end = c.text(c.context, chunk, k.state, k.buffer);

        pthread_mutex_lock(&r.turn_lock);
        while (r.turn != chunk)
            pthread_cond_wait(&r.turn_changed, &r.turn_lock);
        pthread_mutex_unlock(&r.turn_lock);
        uint64_t from = 0, length = 0;
        const bool due = r.w->write_out(k.buffer, (size_t)(end - k.buffer), &from, &length);
        pthread_mutex_lock(&r.turn_lock);
        r.turn++;
        pthread_cond_broadcast(&r.turn_changed);
        pthread_mutex_unlock(&r.turn_lock);
        // Started while the next chunk is written.
        if (due)
            r.w->start_writeback(from, length);
    }
}

void *worker_main(void *k)
{
    work(*(chunk_worker *)k);
    return nullptr;
}

}  // namespace

bool write_chunks(piece_writer &w, const chunk_text &c, int threads)
{
    if (w.fd() < 0)
        return false;
    if (c.chunks == 0)
        return true;
    if (threads > MOST_THREADS)
        threads = MOST_THREADS;
    if ((size_t)threads > c.chunks)
        threads = (int)c.chunks;
    if (threads < 1)
        threads = 1;
    // Taken with malloc, as the report's own buffer: a run short of memory
    // still has its report, from fewer threads or from the caller alone.
    chunk_worker workers[MOST_THREADS];
    int n = 0;
    while (n < threads && (workers[n].buffer = (char *)malloc(c.most)) != nullptr)
        n++;
    if (n == 0)
        return false;
    w.flush();
    chunk_run run{&w, &c};
    for (int i = 0; i < n; i++)
        workers[i].run = &run;
    // The caller is a worker too: without a thread of its own it writes
    // every chunk itself.
    for (int i = 1; i < n; i++)
        workers[i].started = start_quiet_thread(&workers[i].thread, worker_main, &workers[i]);
    work(workers[0]);
    for (int i = 0; i < n; i++) {
        if (workers[i].started)
            pthread_join(workers[i].thread, nullptr);
        free(workers[i].buffer);
    }
    return true;
}

int chunk_threads()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online <= 1 ? 1 : online - 1 < MOST_THREADS ? (int)(online - 1) : MOST_THREADS;
}

// ---------------------------------------------------------------- the old report

old_pages_release::old_pages_release(const char *name)
{
    // Never opened unless it is a regular file: a FIFO would block, a device
    // could act on being opened. The same file once open, or left alone.
    struct stat named, opened;
    if (lstat(name, &named) != 0 || !S_ISREG(named.st_mode) || named.st_size == 0)
        return;
    fd_ = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        close(fd_);
        fd_ = -1;
        return;
    }
    threaded_ = start_quiet_thread(&thread_, thread_main, this);
}

void *old_pages_release::thread_main(void *self)
{
    // Pages still waiting to be written are only started here, not let go
    // of: the rename frees those itself.
    posix_fadvise(((old_pages_release *)self)->fd_, 0, 0, POSIX_FADV_DONTNEED);
    return nullptr;
}

old_pages_release::~old_pages_release()
{
    if (threaded_)
        pthread_join(thread_, nullptr);
    if (fd_ >= 0)
        close(fd_);
}
