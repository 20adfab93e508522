// velmora: the desktop program. Everything happens in the application object.
#include <curl/curl.h>

#include <iostream>

#include "app/App.h"
#include "app/CommandLine.h"

int main(int argc, char** argv) {
    const int answered = Velmora::AnswerCommandLine(argc, argv, std::cout, std::cerr);
    if (answered >= 0) {
        return answered;
    }
    // Before any thread exists, as libcurl asks.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        Velmora::App app;
        exitCode = Windows::RunApplication();
    }
    curl_global_cleanup();
    return exitCode;
}
