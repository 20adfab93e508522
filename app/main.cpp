// velmora: the desktop program. Everything happens in the application object.
#include <curl/curl.h>

#include "app/App.h"

int main() {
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
