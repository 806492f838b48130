// The built program as a process: its exact bytes, its standard error and how it ends, with
// its standard streams set up in the ways a shell, a pipeline or a broken environment does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Out { Pipe, File, DevFull, Closed, ReaderGone };

struct ProcessCase {
    const char* name;
    std::vector<std::string> args;
    Out out;
    bool stdinClosed = false;
    bool stderrClosed = false;
    bool ignoreSigpipe = false;

    std::string expectOut;
    std::string expectErr;
    int expectExit = 0;    // checked when expectSignal is 0
    int expectSignal = 0;  // the signal that must end the process, if any

    friend void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }
};

struct Outcome {
    std::string out;
    std::string err;
    int status = 0;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        ADD_FAILURE() << what << ": " << std::strerror(errno);
        std::abort();
    }
}

// The test runner's own 0, 1 or 2 may be closed; keep every descriptor made here clear of them
// so the child's dup2 calls never overwrite one another.
int aboveStdio(int fd)
{
    check(fd >= 0, "open");
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    check(high >= 0, "fcntl");
    close(fd);
    return high;
}

std::string readAll(int fd)
{
    std::string data;
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
        data.append(buf.data(), static_cast<std::size_t>(n));
    }
    check(n == 0, "read");
    return data;
}

Outcome run(const ProcessCase& c)
{
    std::array<int, 2> outPipe{-1, -1};
    std::array<int, 2> errPipe{-1, -1};
    int outFd = -1;  // what becomes the child's standard output; -1 for none
    int fileFd = -1;

    const int nullFd = aboveStdio(open("/dev/null", O_RDONLY));
    switch (c.out) {
    case Out::Pipe:
    case Out::ReaderGone:
        check(pipe(outPipe.data()) == 0, "pipe");
        outPipe[0] = aboveStdio(outPipe[0]);
        outPipe[1] = aboveStdio(outPipe[1]);
        outFd = outPipe[1];
        if (c.out == Out::ReaderGone) {
            close(outPipe[0]);
            outPipe[0] = -1;
        }
        break;
    case Out::File: {
        std::string path = ::testing::TempDir() + "hello-out-XXXXXX";
        fileFd = aboveStdio(mkstemp(path.data()));
        unlink(path.c_str());
        outFd = fileFd;
        break;
    }
    case Out::DevFull:
        outFd = aboveStdio(open("/dev/full", O_WRONLY));
        break;
    case Out::Closed:
        break;
    }
    check(pipe(errPipe.data()) == 0, "pipe");
    errPipe[0] = aboveStdio(errPipe[0]);
    errPipe[1] = aboveStdio(errPipe[1]);

    // A foreign-architecture hello runs under its emulator, which passes on the descriptors, the
    // signal dispositions and the exit status or fatal signal.
    std::vector<std::string> words{HELLO_EMULATOR};
    words.emplace_back(HELLO_PATH);
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    // posix_spawn rather than fork and exec: under qemu-i386 a forked child of a dynamically
    // linked program hangs before it reaches exec.
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions) == 0, "posix_spawn_file_actions_init");
    const auto becomes = [&actions](int from, int fd) {
        const int rc = from >= 0 ? posix_spawn_file_actions_adddup2(&actions, from, fd)
                                 : posix_spawn_file_actions_addclose(&actions, fd);
        check(rc == 0, "posix_spawn_file_actions");
    };
    becomes(c.stdinClosed ? -1 : nullFd, 0);
    becomes(outFd, 1);
    becomes(c.stderrClosed ? -1 : errPipe[1], 2);

    // SIGPIPE at its default, or ignored: an ignored signal stays ignored across exec, so the
    // runner ignores it itself for the moment of the spawn. No signal is blocked.
    posix_spawnattr_t attr;
    check(posix_spawnattr_init(&attr) == 0, "posix_spawnattr_init");
    sigset_t none;
    sigset_t pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    check(posix_spawnattr_setsigmask(&attr, &none) == 0, "posix_spawnattr_setsigmask");
    check(posix_spawnattr_setsigdefault(&attr, c.ignoreSigpipe ? &none : &pipeOnly) == 0,
          "posix_spawnattr_setsigdefault");
    check(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0,
          "posix_spawnattr_setflags");

    struct sigaction ignore = {};
    struct sigaction saved = {};
    ignore.sa_handler = SIG_IGN;
    if (c.ignoreSigpipe) {
        check(sigaction(SIGPIPE, &ignore, &saved) == 0, "sigaction");
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    if (c.ignoreSigpipe) {
        check(sigaction(SIGPIPE, &saved, nullptr) == 0, "sigaction");
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    errno = spawned;
    check(spawned == 0, "posix_spawn");

    close(nullFd);
    if (outPipe[1] >= 0) {
        close(outPipe[1]);
    }
    if (outFd >= 0 && outFd != outPipe[1] && outFd != fileFd) {
        close(outFd);
    }
    close(errPipe[1]);

    Outcome result;
    check(waitpid(pid, &result.status, 0) == pid, "waitpid");
    if (outPipe[0] >= 0) {
        result.out = readAll(outPipe[0]);
        close(outPipe[0]);
    }
    if (fileFd >= 0) {
        check(lseek(fileFd, 0, SEEK_SET) == 0, "lseek");
        result.out = readAll(fileFd);
        close(fileFd);
    }
    result.err = readAll(errPipe[0]);
    close(errPipe[0]);
    return result;
}

const std::string greeting = "hello world\n";

class ProcessTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessTest, OutputErrorAndStatus)
{
    const ProcessCase& c = GetParam();
    const Outcome r = run(c);

    EXPECT_EQ(r.out, c.expectOut);
    EXPECT_EQ(r.err, c.expectErr);
    if (c.expectSignal != 0) {
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), c.expectSignal);
    } else {
        ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), c.expectExit);
    }
}

ProcessCase ok(const char* name, Out out)
{
    ProcessCase c{};
    c.name = name;
    c.out = out;
    c.expectOut = greeting;
    return c;
}

ProcessCase writeError(const char* name, Out out, const char* reason)
{
    ProcessCase c{};
    c.name = name;
    c.out = out;
    c.expectErr = std::string("hello: write error: ") + reason + "\n";
    c.expectExit = 1;
    return c;
}

std::vector<ProcessCase> cases()
{
    std::vector<ProcessCase> all;
    all.push_back(ok("NoArguments", Out::Pipe));

    ProcessCase withArgs = ok("SeveralArguments", Out::Pipe);
    withArgs.args = {"--help", "-x", "", "goodbye world", "--version"};
    all.push_back(withArgs);

    ProcessCase noStdin = ok("StandardInputClosed", Out::Pipe);
    noStdin.stdinClosed = true;
    all.push_back(noStdin);

    all.push_back(ok("OutputToFile", Out::File));

    all.push_back(writeError("OutputToFullDevice", Out::DevFull, "No space left on device"));
    all.push_back(writeError("OutputClosed", Out::Closed, "Bad file descriptor"));

    ProcessCase gone = writeError("ReaderGoneSigpipeIgnored", Out::ReaderGone, "Broken pipe");
    gone.ignoreSigpipe = true;
    all.push_back(gone);

    ProcessCase killed{};
    killed.name = "ReaderGoneSigpipeDefault";
    killed.out = Out::ReaderGone;
    killed.expectSignal = SIGPIPE;
    all.push_back(killed);

    // Nowhere to say so must still not turn the failure into success.
    ProcessCase silent{};
    silent.name = "OutputToFullDeviceErrorClosed";
    silent.out = Out::DevFull;
    silent.stderrClosed = true;
    silent.expectExit = 1;
    all.push_back(silent);

    return all;
}

INSTANTIATE_TEST_SUITE_P(Environments, ProcessTest, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
