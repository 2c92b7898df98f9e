// Test tooling for the web requests: a Python http.server on 127.0.0.1,
// started from a script text in a fresh folder, that logs every request line.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The head of a Handler class that answers HTTP/1.0 and logs each request
// line to the log path: the serving lines of do_GET follow, indented by 8.
const char* const kLoggingHandlerHead = R"PY(
import http.server, socketserver, sys

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(sys.argv[1], "a") as f:
            f.write(self.requestline + "\n")
)PY";

// What follows the Handler class of every server script: it serves Handler
// on a free loopback port and prints the port.
const char* const kServeHandler = R"PY(
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

s = Server(("127.0.0.1", 0), Handler)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

struct LocalHttpServer {
    pid_t pid = -1;
    int port = 0;
    std::string folder, logPath;

    // Writes `handler` (the imports and a Handler class) and kServeHandler
    // into a new folder /tmp/<prefix>_XXXXXX, runs the script with python3 and
    // the log path as its argument, reads the port it prints and points
    // KRU_NET_HTTP_PORT at it.
    void start(const char* handler, const std::string& prefix)
    {
        std::string dir = "/tmp/" + prefix + "_XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        folder = dir;
        std::string scriptPath = folder + "/server.py";
        logPath = folder + "/requests.log";
        std::ofstream(scriptPath) << handler << kServeHandler;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execlp(KRU_PYTHON, KRU_PYTHON, scriptPath.c_str(), logPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char text[32] = {};
        int n = 0;
        pollfd p{out[0], POLLIN, 0};
        while (n < 31 && poll(&p, 1, 10000) == 1) {  // bounded wait for the port
            int r = static_cast<int>(read(out[0], text + n, 1));
            if (r <= 0 || text[n] == '\n') break;
            n++;
        }
        close(out[0]);
        port = std::atoi(text);
        ASSERT_GT(port, 0) << "python3 http.server did not start";
        setenv("KRU_NET_HTTP_PORT", std::to_string(port).c_str(), 1);
    }
    // Stops the server, unsets KRU_NET_HTTP_PORT and removes the folder.
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("KRU_NET_HTTP_PORT");
        std::string cmd = "rm -rf '" + folder + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    std::string lastRequestLine() const
    {
        std::ifstream f(logPath);
        std::string line, last;
        while (std::getline(f, line)) last = line;
        return last;
    }
};

}  // namespace
