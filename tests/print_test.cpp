// printString and main in the process, against a standard output stream whose buffer records
// every write and flush it is handed.
#include "program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <iostream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One call that reached the stream buffer: the bytes of a write, or a flush.
struct Event {
    bool flush;
    std::string bytes;

    friend bool operator==(const Event& a, const Event& b)
    {
        return a.flush == b.flush && a.bytes == b.bytes;
    }
    friend void PrintTo(const Event& e, std::ostream* os)
    {
        if (e.flush) {
            *os << "flush";
        } else {
            *os << "write(" << ::testing::PrintToString(e.bytes) << ")";
        }
    }
};

Event write(std::string bytes)
{
    return {false, std::move(bytes)};
}
const Event flushed{true, {}};

// Has no buffer of its own, so each write the stream makes reaches it as one call, in order.
// A failing one refuses every write and flush the way a full disk does, leaving `errorCode`
// in errno. A limited one refuses every write past its first `limit`.
class RecordingBuf : public std::streambuf {
public:
    RecordingBuf() = default;
    RecordingBuf(bool failing, int errorCode) : failing_(failing), errorCode_(errorCode) {}
    explicit RecordingBuf(std::size_t limit) : limit_(limit) {}

    std::vector<Event> events;

protected:
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        if (failing_) {
            errno = errorCode_;
            return traits_type::eof();
        }
        if (events.size() >= limit_) {
            return traits_type::eof();
        }
        events.push_back(write(std::string(1, traits_type::to_char_type(ch))));
        return ch;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (failing_) {
            errno = errorCode_;
            return 0;
        }
        if (events.size() >= limit_) {
            return 0;
        }
        events.push_back(write(std::string(s, static_cast<std::size_t>(n))));
        return n;
    }

    int sync() override
    {
        events.push_back(flushed);
        if (failing_) {
            errno = errorCode_;
            return -1;
        }
        return 0;
    }

private:
    bool failing_ = false;
    int errorCode_ = 0;
    std::size_t limit_ = std::numeric_limits<std::size_t>::max();
};

// Each character as a write of its own, then the newline, then exactly one flush.
std::vector<Event> lineOf(const std::string& text)
{
    std::vector<Event> events;
    for (char c : text) {
        events.push_back(write(std::string(1, c)));
    }
    events.push_back(write("\n"));
    events.push_back(flushed);
    return events;
}

// Points std::cout at `buf` and std::cerr at a string for one test, then puts both back.
class StreamsTest : public ::testing::Test {
protected:
    static void use(RecordingBuf& buf) { std::cout.rdbuf(&buf); }

    void SetUp() override
    {
        savedOut_ = std::cout.rdbuf(&out);
        savedErr_ = std::cerr.rdbuf(err.rdbuf());
    }

    void TearDown() override
    {
        std::cout.rdbuf(savedOut_);
        std::cerr.rdbuf(savedErr_);
        std::cout.exceptions(std::ios_base::goodbit);
        std::cout.clear();
        std::cerr.clear();
    }

    RecordingBuf out;
    std::ostringstream err;

private:
    std::streambuf* savedOut_ = nullptr;
    std::streambuf* savedErr_ = nullptr;
};

struct PrintCase {
    const char* name;
    std::string text;

    friend void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }
};

class PrintStringTest : public StreamsTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintStringTest, WritesEachCharacterThenNewlineThenOneFlush)
{
    printString(GetParam().text);

    EXPECT_EQ(out.events, lineOf(GetParam().text));
    EXPECT_TRUE(std::cout.good());
    EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, PrintStringTest,
                         ::testing::Values(PrintCase{"Greeting", "hello world"},
                                           PrintCase{"Empty", ""},
                                           PrintCase{"ZeroByteInside", std::string("ab\0cd", 5)}),
                         [](const auto& p) { return std::string(p.param.name); });

using PrintStringLimitTest = StreamsTest;

// One past what a signed 32-bit index can reach: nothing of it may go out, and the caller must
// be able to see that from the stream.
TEST_F(PrintStringLimitTest, StringPastIndexRangeWritesNothingAndFailsStream)
{
    constexpr std::size_t pastRange = std::size_t{1} << 31;
    if (std::string().max_size() < pastRange) {
        GTEST_SKIP() << "a string of 2^31 characters cannot exist here: size_t has "
                     << std::numeric_limits<std::size_t>::digits << " bits and a string at most "
                     << std::string().max_size() << " characters";
    }
    std::string tooLong(pastRange, 'x');

    // Should the length check go, the loop must stop at once instead of recording two billion
    // writes: the buffer refuses all but a few, and a refused write throws.
    RecordingBuf few(16);
    use(few);
    std::cout.exceptions(std::ios_base::badbit);
    EXPECT_NO_THROW(printString(std::move(tooLong)));

    EXPECT_TRUE(few.events.empty());
    EXPECT_TRUE(std::cout.fail());
}

using MainTest = StreamsTest;

TEST_F(MainTest, WritesGreetingAndReturnsZero)
{
    EXPECT_EQ(helloMain(), 0);
    EXPECT_EQ(out.events, lineOf("hello world"));
    EXPECT_EQ(err.str(), "");
}

struct WriteErrorCase {
    const char* name;
    int errorCode;
    const char* message;

    friend void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.name; }
};

class MainWriteErrorTest : public StreamsTest,
                           public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(MainWriteErrorTest, ReportsFailedWriteAndReturnsOne)
{
    RecordingBuf failing(true, GetParam().errorCode);
    use(failing);
    errno = 0;

    EXPECT_EQ(helloMain(), 1);
    EXPECT_EQ(err.str(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MainWriteErrorTest,
    ::testing::Values(WriteErrorCase{"DiskFull", ENOSPC,
                                     "hello: write error: No space left on device\n"},
                      WriteErrorCase{"BrokenPipe", EPIPE, "hello: write error: Broken pipe\n"},
                      WriteErrorCase{"NoReasonKnown", 0, "hello: write error\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
