// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Test fixtures: WAVE files assembled from chunks as bytes, temporary
// paths, sparse and growing files, the capture of what the library prints
// on standard output, open descriptors, and child processes.
//
// On Windows the same fixtures stand on the Win32 API and the C runtime
// (msvcrt.dll, which the library's DLL prints through too), and named
// pipes stand for the anonymous pipes opened as /dev/fd/N; what has no
// counterpart there (FIFOs, forked children) is POSIX only, and so are the
// tests that use it.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
// minwindef.h defines these two away; the tests use them as names.
#undef far
#undef near
#include <io.h>
#include <process.h>
#include <unistd.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>

#include <atomic>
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

inline int processId() {
#ifdef _WIN32
    return _getpid();
#else
    return int(getpid());
#endif
}

// A path unique to the running test.
inline std::string tempPath(const std::string &suffix = ".wav") {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    return testing::TempDir() + "kalvor_" + std::to_string(processId()) + "_" + name + suffix;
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

#ifdef _WIN32
// The file is marked sparse where the file system has them (NTFS); under
// Wine the length is set on the host's file system, which makes a hole.
inline bool writeSparse(const std::string &path, uint64_t length, const std::vector<Piece> &pieces) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    (void)DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    auto seek = [&](uint64_t offset) {
        LARGE_INTEGER to;
        to.QuadPart = LONGLONG(offset);
        return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
    };
    bool ok = seek(length) && SetEndOfFile(file);
    for (const Piece &p : pieces) {
        DWORD written = 0;
        ok = ok && seek(p.offset) && WriteFile(file, p.bytes.data(), DWORD(p.bytes.size()), &written, nullptr) &&
             written == p.bytes.size();
    }
    return CloseHandle(file) && ok;
}
#else
inline bool writeSparse(const std::string &path, uint64_t length, const std::vector<Piece> &pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, off_t(length)) == 0;
    for (const Piece &p : pieces)
        ok = ok && pwrite(fd, p.bytes.data(), p.bytes.size(), off_t(p.offset)) == ssize_t(p.bytes.size());
    return close(fd) == 0 && ok;
}
#endif

// Cuts the file, or extends it with zeros, to `length` bytes, also while
// the library reads it.
inline bool resizeFile(const std::string &path, uint64_t length) {
#ifdef _WIN32
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(length);
    const bool ok = SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    return CloseHandle(file) && ok;
#else
    return truncate(path.c_str(), off_t(length)) == 0;
#endif
}

// Renames `from` to `to`, replacing the file there, also while the library
// reads it.  Windows replaces no file that is open, even one shared for
// deletion: there the file is moved aside first (which its sharing allows)
// and deleted, which it is once its last handle is closed.
inline bool replaceFile(const std::string &from, const std::string &to) {
#ifdef _WIN32
    const std::string aside = to + ".replaced";
    if (!MoveFileExA(to.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
    const bool moved = MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
    DeleteFileA(aside.c_str());
    return moved;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#ifdef _WIN32
// The handles this process has open among the values 4 to 4092: the
// system gives out the lowest free value, so every handle a test makes
// falls there.  (The system's table of every process's handles would take
// one call, but Wine 8's server crashes when it lists it while other
// programs start or end.)
inline std::vector<int> openDescriptors() {
    std::vector<int> out;
    for (int value = 4; value < 4096; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(intptr_t(value)), &flags)) out.push_back(value);
    }
    return out;
}
#else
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
#endif  // _WIN32

#ifdef _WIN32
// A named pipe, \\.\pipe\kalvor-PID-N, that the library opens by its name
// as a host opens a pipe: this process holds the server end, the library's
// handle is the client.  It stands for the anonymous pipes that the POSIX
// tests open as /dev/fd/N.  One thread serves it (connect, then write or
// read, then close); release() may come from another.
class NamedPipe {
public:
    explicit NamedPipe(bool libraryReads) : libraryReads_(libraryReads) {
        static std::atomic<int> pipes{0};
        path_ = "\\\\.\\pipe\\kalvor-" + std::to_string(processId()) + "-" + std::to_string(++pipes);
        server_ = CreateNamedPipeA(path_.c_str(), libraryReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        if (server_ == INVALID_HANDLE_VALUE) ADD_FAILURE() << "CreateNamedPipe " << path_ << ": error " << GetLastError();
    }
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;
    ~NamedPipe() { close(); }

    const std::string &path() const { return path_; }

    // Waits until the library has opened the path (or release() has).
    bool connect() {
        const bool ok = server_ != INVALID_HANDLE_VALUE &&
                        (ConnectNamedPipe(server_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        connected_ = true;
        return ok;
    }

    // Lets a connect() that waits for a library that never opened the path
    // return: opens the path and closes it at once.
    void release() {
        if (connected_) return;
        const HANDLE client = CreateFileA(path_.c_str(), libraryReads_ ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }

    // All `count` bytes: false once the library has closed its end.
    bool write(const char *bytes, size_t count) {
        for (DWORD sent = 0; count > 0; bytes += sent, count -= sent)
            if (!WriteFile(server_, bytes, DWORD(count), &sent, nullptr) || sent == 0) return false;
        return true;
    }

    // Up to `count` bytes; 0 once the library has closed its end.
    size_t read(char *buffer, size_t count) {
        DWORD got = 0;
        return ReadFile(server_, buffer, DWORD(count), &got, nullptr) ? size_t(got) : 0;
    }

    // The library's next read finds the end, once it has read what is there.
    void close() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    bool libraryReads_;
    std::string path_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> connected_{false};
};

// Runs `body` with descriptor 1 of the C runtime sent to a file and returns
// what was printed there.  The library prints through the C runtime's
// stdout (msvcrt.dll, which this program uses too) in text mode, whose
// lines end in CR LF: the file is opened in text mode as stdout is, read
// back as bytes, and each CR LF is given as "\n"; a line ended by a bare LF
// shows "<LF without CR>" and so compares unequal.  The file is this
// process's own: tmpfile() names clash between programs running at once.
template <typename Body>
std::string captureStdout(Body body) {
    static std::atomic<int> captures{0};
    const std::string sinkPath =
        testing::TempDir() + "kalvor_" + std::to_string(processId()) + "_stdout_" + std::to_string(++captures);
    std::fflush(stdout);
    const int saved = _dup(1);
    std::FILE *sink = std::fopen(sinkPath.c_str(), "w");
    if (saved < 0 || sink == nullptr) {
        ADD_FAILURE() << "cannot send descriptor 1 to " << sinkPath;
        if (saved >= 0) _close(saved);
        if (sink != nullptr) std::fclose(sink);
        std::remove(sinkPath.c_str());
        body();
        return "";
    }
    _dup2(_fileno(sink), 1);
    body();
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::fclose(sink);
    const Bytes raw = readFile(sinkPath);
    std::remove(sinkPath.c_str());
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += "<LF without CR>";
        out += raw[i];
    }
    return out;
}
#else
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
#endif  // _WIN32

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

#ifdef _WIN32
// Windows has no fork: `body` runs in this process, and its result stands
// for a child's exit status.  What would end a child (a hang, a crash)
// ends the test program; ctest's timeout stands for the alarm.  Tests that
// change the process itself (limits, signals, descriptors) are POSIX only.
struct ChildEnd {
    int status = 0;
    std::string errors;

    bool exitedWith(int code) const { return status == code; }

    friend std::ostream &operator<<(std::ostream &out, const ChildEnd &end) {
        return out << "returned " << end.status;
    }
};

template <typename Body>
ChildEnd inChild(Body body, unsigned seconds = 30) {
    (void)seconds;
    ChildEnd end;
    end.status = body();
    return end;
}
#else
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
#endif  // _WIN32

}  // namespace wave
