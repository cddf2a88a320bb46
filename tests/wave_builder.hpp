// Test fixtures: WAVE files assembled from chunks as bytes, temporary
// paths, sparse and growing files, the capture of what the library prints
// on standard output, open descriptors, and child processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "Kalvor.h"

namespace wave {

using Bytes = std::string;

inline Bytes le16(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline Bytes le32(uint64_t v) { return le16(uint32_t(v & 0xFFFF)) + le16(uint32_t((v >> 16) & 0xFFFF)); }

// A chunk as RIFF lays it out: tag, size, payload, and a pad byte after a
// payload of odd length.
inline Bytes chunk(const Bytes &tag, const Bytes &payload) {
    return tag + le32(payload.size()) + payload + (payload.size() % 2 ? Bytes(1, '\0') : Bytes());
}

inline Bytes fmt(uint32_t channels, uint32_t rate, uint32_t bits = 16, uint32_t formatTag = 1) {
    const uint32_t align = channels * bits / 8;
    return chunk("fmt ", le16(formatTag) + le16(channels) + le32(rate) + le32(uint64_t{rate} * align) +
                             le16(align) + le16(bits));
}

inline Bytes samples(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out += le16(uint32_t(uint16_t(int16_t(v))));
    return out;
}

inline Bytes data(const Bytes &sampleBytes) { return chunk("data", sampleBytes); }

// "RIFF", its size, "WAVE", then the chunks.
inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body = "WAVE";
    for (const Bytes &c : chunks) body += c;
    return "RIFF" + le32(body.size()) + body;
}

// A path unique to the running test.
inline std::string tempPath(const std::string &suffix = ".wav") {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return testing::TempDir() + "kalvor_" + std::to_string(getpid()) + "_" + name + suffix;
}

// A path from tempPath whose file, if one was made there, is removed when
// it goes out of scope, also when an assertion ends the test early.
class TempFile {
public:
    explicit TempFile(const std::string &suffix = ".wav") : path_(tempPath(suffix)) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() { std::remove(path_.c_str()); }

    operator const std::string &() const { return path_; }
    const char *c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

inline void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Adds `bytes` at the end of the file, as a writer still at work does.
inline void appendFile(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app).write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes a file of `length` bytes that holds each piece's bytes at its
// offset and zeros (a hole) elsewhere, so a file of gigabytes costs a few
// blocks.  False if the file system refused.
struct Piece {
    uint64_t offset;
    Bytes bytes;
};

inline bool writeSparse(const std::string &path, uint64_t length, const std::vector<Piece> &pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(length)) == 0;
    for (const Piece &p : pieces)
        ok = ok && pwrite(fd, p.bytes.data(), p.bytes.size(), off_t(p.offset)) == ssize_t(p.bytes.size());
    return close(fd) == 0 && ok;
}

// The descriptors this process has open, less the one that lists them.
inline std::vector<int> openDescriptors() {
#if defined(__linux__)
    DIR *dir = opendir("/proc/self/fd");
#else
    DIR *dir = opendir("/dev/fd");
#endif
    std::vector<int> out;
    if (dir == nullptr) return out;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir)) out.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return out;
}

// Fills the pipe or FIFO behind the non-blocking `fd` with 'x' until it is
// full (errno then EAGAIN); returns how many bytes went in.
inline size_t fillUp(int fd) {
    const Bytes block(4096, 'x');
    size_t filled = 0;
    for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) filled += size_t(n);
    return filled;
}

// Whatever the pipe or FIFO behind the non-blocking `fd` holds now.
inline Bytes drain(int fd) {
    Bytes got;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
}

// Runs `body` with file descriptor 1 sent to a temporary file and returns
// what was printed there.
template <typename Body>
std::string captureStdout(Body body) {
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE *sink = std::tmpfile();
    dup2(fileno(sink), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(sink);
    std::string out;
    for (int c; (c = std::fgetc(sink)) != EOF;) out += char(c);
    std::fclose(sink);
    return out;
}

// Opens `bytes` as a file for reading and returns the handle together with
// what the header check printed.  The file that open() makes is removed
// with the handle.
struct Opened {
    Kalvor *handle = nullptr;
    std::string printed;
    std::string made;
    ~Opened() {
        Kalvor__destructor(handle);
        if (!made.empty()) std::remove(made.c_str());
    }
};

inline void openPath(Opened &opened, const std::string &path, int32_t rate = 44100, int32_t channels = 2) {
    opened.printed = captureStdout([&] { opened.handle = Kalvor__constructor(path.c_str(), rate, channels, true); });
}

// Returns the file's path, for tests that change the file afterwards.
inline std::string open(Opened &opened, const Bytes &bytes, int32_t rate = 44100, int32_t channels = 2) {
    opened.made = tempPath();
    writeFile(opened.made, bytes);
    openPath(opened, opened.made, rate, channels);
    return opened.made;
}

// The values `count` calls of Kalvor__read_mono give, as 16-bit integers.
inline std::vector<int> readMono(Kalvor *handle, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        double v = 99.0;
        Kalvor__read_mono(handle, &v);
        out.push_back(int(v * 32768.0));
    }
    return out;
}

// The pairs `count` calls of Kalvor__read_stereo give, flattened.
inline std::vector<int> readStereo(Kalvor *handle, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) {
        double l = 99.0, r = 99.0;
        Kalvor__read_stereo(handle, &l, &r);
        out.push_back(int(l * 32768.0));
        out.push_back(int(r * 32768.0));
    }
    return out;
}

// How a child process ended, with what it wrote on standard error.
struct ChildEnd {
    int status = 0;
    std::string errors;

    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

    friend std::ostream &operator<<(std::ostream &out, const ChildEnd &end) {
        if (WIFEXITED(end.status))
            out << "exited with status " << WEXITSTATUS(end.status);
        else if (WIFSIGNALED(end.status))
            out << "killed by signal " << WTERMSIG(end.status) << " (" << strsignal(WTERMSIG(end.status)) << ")";
        else
            out << "ended with wait status " << end.status;
        if (!end.errors.empty()) out << "; its standard error: " << end.errors;
        return out;
    }
};

// Runs `body` in a forked child and returns how it ended: `body`'s result
// is the exit status.  What would take the test down (an abort, a hang, a
// resource limit) ends only the child; one that runs `seconds` is killed
// by SIGALRM.
template <typename Body>
ChildEnd inChild(Body body, unsigned seconds = 30) {
    const std::string log = tempPath(".stderr");
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        alarm(seconds);
        _exit(body());
    }
    ChildEnd end;
    if (child < 0) {
        end.status = -1;
        end.errors = std::string("fork: ") + std::strerror(errno);
        return end;
    }
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    end.errors = readFile(log);
    std::remove(log.c_str());
    return end;
}

}  // namespace wave
