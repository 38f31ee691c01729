// Writes the arguments it was given, as the C run time parsed them and as
// UTF-8, each ended by a zero byte, and then its environment's QSE_ECHO
// value; exits with the code its first argument names.
#include <windows.h>
// (the system headers below need the types of windows.h)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), bytes, nullptr, nullptr);
        std::fwrite(text.data(), 1, text.size(), stdout);  // with its zero
    }
    if (const char* echo = std::getenv("QSE_ECHO")) std::fputs(echo, stdout);
    std::fflush(stdout);
    return argc > 1 ? std::atoi(std::string(argv[1], argv[1] + wcslen(argv[1])).c_str()) : 0;
}
