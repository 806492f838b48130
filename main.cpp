#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

using namespace std;

void printString(string str);

int main()
{
    string myString = "hello world";
    printString(myString);

    // A write that failed (full disk, closed output, reader gone) must not pass for success.
    if (!cout) {
        const int err = errno;
        cerr << "hello: write error";
        if (err != 0) {
            cerr << ": " << strerror(err);
        }
        cerr << '\n';
        return 1;
    }
    return 0;
}

void printString(string str)
{
    // The index is a signed 32-bit int, so a longer string cannot be walked in full: write none
    // of it and fail the stream, rather than overflow the index or cut the string short unseen.
    if (str.size() > static_cast<string::size_type>(numeric_limits<int32_t>::max())) {
        cout.setstate(ios_base::failbit);
        return;
    }

    for (int32_t x = 0; static_cast<string::size_type>(x) < str.length(); ++x) {
        cout << str.at(static_cast<string::size_type>(x));
    }
    cout << endl;
}
