// The Linux build's console, mode line, end signals, display check and ALSA's messages.
#include "main/platform.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <signal.h>

void console_setup()
{
    // Line by line also into a pipe or a log, so a watcher sees each line as it happens.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void print_mode_line()
{
    std::puts("MODO LINUX");
}

namespace {
volatile std::sig_atomic_t end_signal = 0;
void on_end_signal(int)
{
    end_signal = 1;
}

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}
}  // namespace

void end_signals_setup()
{
    // Installed before SDL starts: SDL then leaves SIGINT and SIGTERM to these as well.
    struct sigaction action = {};
    action.sa_handler = on_end_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGHUP, SIGQUIT, SIGINT, SIGTERM}) {
        sigaction(s, &action, nullptr);
    }
}

bool end_signal_seen()
{
    return end_signal != 0;
}

bool display_available()
{
    return set("DISPLAY") || set("SDL_VIDEODRIVER");
}

namespace {
// ALSA, looked up at run time: the program does not link it itself; SDL links or loads
// it, and a second dlopen of the same name gets that same library and its handler.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler);
using AlsaStrerror = const char* (*)(int);
using AlsaCardNext = int (*)(int*);

constexpr std::size_t ALSA_KEPT_LINES = 64;
constexpr std::size_t ALSA_LINE_CHARS = 1024;

struct AlsaMessages {
    AlsaSetHandler set_handler = nullptr;
    AlsaStrerror strerror = nullptr;
    AlsaCardNext card_next = nullptr;
    std::mutex lock;  // SDL's audio thread may report too
    std::vector<std::string> lines;
    std::size_t left_out = 0;
};
AlsaMessages alsa;

template <typename F>
F alsa_call(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

// A message as ALSA's default handler prints it, kept for sound_messages_release().
__attribute__((format(printf, 5, 6))) void keep_alsa_message(const char* file, int line,
                                                             const char* function, int err,
                                                             const char* fmt, ...)
{
    char text[ALSA_LINE_CHARS];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string message = std::string("ALSA lib ") + (file ? file : "") + ":" +
                          std::to_string(line) + ":(" + (function ? function : "") + ") " + text;
    if (err != 0 && alsa.strerror != nullptr) {
        message += std::string(": ") + alsa.strerror(err);
    }
    message += '\n';
    const std::lock_guard<std::mutex> held(alsa.lock);
    if (alsa.lines.size() < ALSA_KEPT_LINES) {
        alsa.lines.push_back(std::move(message));
    } else {
        ++alsa.left_out;
    }
}
}  // namespace

void sound_messages_hold()
{
    if (alsa.set_handler == nullptr) {
        void* library = dlopen("libasound.so.2", RTLD_LAZY);  // stays loaded: SDL uses it
        if (library == nullptr) {
            return;  // no ALSA here, so none of its messages either
        }
        alsa.strerror = alsa_call<AlsaStrerror>(library, "snd_strerror");
        alsa.card_next = alsa_call<AlsaCardNext>(library, "snd_card_next");
        alsa.set_handler = alsa_call<AlsaSetHandler>(library, "snd_lib_error_set_handler");
        if (alsa.set_handler == nullptr) {
            return;
        }
    }
    alsa.set_handler(keep_alsa_message);
}

void sound_messages_release()
{
    if (alsa.set_handler == nullptr) {
        return;
    }
    alsa.set_handler(nullptr);  // ALSA's default handler again: stderr, as it comes
    std::vector<std::string> lines;
    std::size_t left_out = 0;
    {
        const std::lock_guard<std::mutex> held(alsa.lock);
        std::swap(lines, alsa.lines);
        std::swap(left_out, alsa.left_out);
    }
    int card = -1;
    if (alsa.card_next != nullptr && alsa.card_next(&card) == 0 && card < 0) {
        return;  // no card at all: the messages only say so, and SDL's error says it too
    }
    for (const std::string& line : lines) {
        std::fputs(line.c_str(), stderr);
    }
    if (left_out > 0) {
        std::fprintf(stderr, "ALSA lib: %zu more messages left out\n", left_out);
    }
}
