#include "open/desktop_message.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace flashmorph {

void show_desktop_message(std::string_view title, std::string_view text)
{
    // Run directly, not through a shell: the text holds file names.
    // notify-send reads backslashes as escapes, and a server that takes
    // markup reads <, > and &: each stands for itself.
    const std::string title_text(title);
    std::string body;
    for (const char character : text) {
        switch (character) {
        case '\\': body += "\\\\"; break;
        case '&': body += "&amp;"; break;
        case '<': body += "&lt;"; break;
        case '>': body += "&gt;"; break;
        default: body += character;
        }
    }
    char notify_send[] = "notify-send";
    char end_of_options[] = "--";
    char* arguments[] = {notify_send, end_of_options, const_cast<char*>(title_text.c_str()),
                         const_cast<char*>(body.c_str()), nullptr};
    // Without a desktop to reach (no session bus, no display) notify-send
    // says so on its own streams; what it says is not this program's
    // output, and it reads nothing.
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&streams, descriptor, "/dev/null",
                                         descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, notify_send, &streams, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&streams);
    if (spawned != 0)
        return; // not installed
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace flashmorph
