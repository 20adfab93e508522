/*
 * Maps a libcurl result code to a fixed English sentence by a linear scan of a table of code and
 * text pairs; codes the table lacks get a generic sentence.
 */
#include "common/Trace.h"
#include "curl/Curl.h"

namespace curl {

namespace {

// One table entry: a libcurl result code and the sentence shown for it.
struct ResultText {
    int code;
    const char* text;
};

// Kept in ascending code order for reading only: the lookup scans every entry, so order does not
// affect the result. Each code appears once, so the first match is the only one; several FTP codes
// share the same sentence.
constexpr ResultText kResultTexts[] = {
    {0, "The operation completed successfully"},
    {1, "The protocol is not supported"},
    {2, "Failed to initialize"},
    {3, "The URL was not properly formatted"},
    {4, "The user-part of the URL syntax was improperly formatted"},
    {5, "Unable to resolve the proxy"},
    {6, "Unable to resolve the host"},
    {7, "Could not connect"},
    {8, "Unexpected FTP server reply"},
    {9, "FTP access is denied"},
    {10, "FTP user/password is incorrect"},
    {11, "An unexpected response was received from the FTP server"},
    {12, "An unexpected response was received from the FTP server"},
    {13, "An unexpected response was received from the FTP server"},
    {14, "An unexpected response was received from the FTP server"},
    {15, "Unable to lookup the host"},
    {16, "Unable to reconnect"},
    {17, "Unable to set the FTP transfer mode to binary"},
    {18, "The file transfer was shorter or larger than expected."},
    {19, "An unexpected response was received from the FTP server"},
    {20, "An unexpected response was received from the FTP server"},
    {21, "An unexpected response was received from the FTP server"},
    {22, "The HTTP server has returned an error"},
    {23, "An error occurred when processing received data"},
    {24, "An illegal user name was specified"},
    {25, "The FTP server could not stor the data"},
    {26, "There was a problem reading local data"},
    {27, "Out of memory"},
    {28, "Timeout"},
    {29, "Failed to set the ASCII transfer type"},
    {30, "The FTP PORT command returned an error"},
    {31, "The FTP REST command returned an error"},
    {32, "The FTP SIZE command returned an errror"},
    {33, "The HTTP server does not support or accept range requests"},
    {34, "Internal HTTP Post error"},
    {35, "A problem in the SSL/TLS handshake"},
    {36, "Error attempting a FTP resume beyond the file size"},
    {37, "Unable to open the file"},
    {38, "LDAP cannot bind"},
    {39, "LDAP search failed"},
    {40, "The LDAP library was not found"},
    {41, "A required LDAP function was not found"},
    {42, "Aborted by a callback"},
    {43, "Internal error: A function was called with a bad parameter"},
    {44, "Internal error: A function was called in a bad order"},
    {45, "A specified outgoing interface could not be used"},
    {46, "Bad password entered"},
    {47, "Too many redirects"},
    {48, "Internal Error: An option set with CURLOPT_TELNETOPTIONS was not recognized/known"},
    {49, "A telnet option string was Illegally formatted"},
    {51, "The remote server's SSL certificate was invalid"},
    {52, "Nothing was returned from the server"},
    {53, "The specified crypto engine wasn't found"},
    {54, "Failed to set the selected SSL crypto engine as the default"},
    {55, "Failed sending network data"},
    {56, "Failure while receiving network data"},
    {57, "Share in use"},
    {58, "Problem with the local certificate "},
    {59, "Couldn't use the specified cipher"},
    {60, "Problem with the CA cert"},
    {61, "Unrecognized transfer encoding"},
    {62, "Invalid LDAP URL"},
    {63, "Maximum file size exceeded"},
    {64, "Requested FTP SSL level failed"},
};

}  // namespace

const char* ErrorText(int code) {
    // Scans from the start and returns the first entry whose code matches: 28 returns "Timeout",
    // 42 "Aborted by a callback".
    for (const auto& entry : kResultTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // Reached for any code with no entry, such as a negative one or one above 64: the assertion
    // reports it, and the fallback keeps the result non-empty for callers that format it.
    ASSERT_FAILED("cURL: Unhandled error code");
    return "An unknown error has occurred";
}

}  // namespace curl
