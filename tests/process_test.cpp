// The built program as a process: its exact bytes, its standard error and how it ends, with
// its standard streams set up in the ways a shell, a pipeline or a broken environment does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        data.append(buf, static_cast<std::size_t>(n));
    }
    check(n == 0, "read");
    return data;
}

Outcome run(const ProcessCase& c)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int outFd = -1;  // what becomes the child's standard output; -1 for none
    int fileFd = -1;

    const int nullFd = aboveStdio(open("/dev/null", O_RDONLY));
    switch (c.out) {
    case Out::Pipe:
    case Out::ReaderGone:
        check(pipe(outPipe) == 0, "pipe");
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
    check(pipe(errPipe) == 0, "pipe");
    errPipe[0] = aboveStdio(errPipe[0]);
    errPipe[1] = aboveStdio(errPipe[1]);

    std::vector<char*> argv;
    std::string program = HELLO_PATH;
    argv.push_back(program.data());
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (c.stdinClosed) {
            close(0);
        } else {
            dup2(nullFd, 0);
        }
        if (outFd >= 0) {
            dup2(outFd, 1);
        } else {
            close(1);
        }
        if (c.stderrClosed) {
            close(2);
        } else {
            dup2(errPipe[1], 2);
        }
        // An ignored signal stays ignored across exec; a blocked one stays blocked.
        signal(SIGPIPE, c.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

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
