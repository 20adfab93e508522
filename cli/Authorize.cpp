/*
 * Runs the authorize command and turns a stored authorisation into an access token. RunAuthorize
 * accepts no arguments except help. It creates a PKCE verifier, prints the authorise address built
 * from its S256 challenge, and reads one line as the code. It exchanges the code with the same
 * verifier and saves the refresh token, returning 0 or 2. AccessTokenFromStoredRefresh loads that
 * saved token and trades it for an access token, reporting any failure through problem.
 */
#include "cli/Authorize.h"

#include <istream>
#include <ostream>

#include "cli/OAuthClient.h"
#include "cli/Pkce.h"
#include "cli/RefreshTokenStore.h"
#include "common/Text.h"

namespace {

const char* const kAuthorizeHelp = R"(Usage: velmora-check authorize

Authorises velmora-check once for lasting access to the Velmora app folder, so that
runs from a timer keep working for months without a new token. It prints an address
to open in any browser; after you allow access there, Dropbox shows a code to paste
here. The code is exchanged (OAuth 2 with PKCE, no client secret) for a refresh
token, which is kept in the Secret Service keyring (item application=Velmora,
setting=DropboxRefreshToken) or, where no keyring is reachable, in
$XDG_CONFIG_HOME/Brisvane/velmora-check.token with mode 0600.

Later runs without VELMORA_ACCESS_TOKEN or --token-file get a fresh access token
from it. Run this again when a run says the authorisation was refused (revoked, or
the app was removed from the Dropbox account).

Exit status: 0 authorised, 2 not (no code, code refused, token not stored).
)";

}  // namespace

int RunAuthorize(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
                 std::ostream& errors) {
    // The first argument decides: help prints and returns 0, and any other argument ends the
    // command with 2 before anything is asked.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            out << kAuthorizeHelp;
            return 0;
        }
        // Never echoed: a pasted code or token given as an argument is a secret.
        errors << "velmora-check authorize: "
               << (argument.starts_with('-')
                       ? "unknown option '" + argument.substr(0, argument.find('=')) + "'"
                       : std::string("it takes no arguments; it asks for the code once the "
                                     "address has been opened"))
               << "\nTry 'velmora-check authorize --help'.\n";
        return 2;
    }
    // The same verifier yields the challenge in the address and goes into the exchange; PKCE needs
    // that pairing, so it lives for the whole command.
    const SecretText verifier(MakeCodeVerifier());
    out << "1. Open this address in a browser and allow Velmora access to its folder:\n\n   "
        << OAuthClient::AuthorizeUrl(S256Challenge(verifier.reveal()))
        << "\n\n2. Paste the code Dropbox shows and press Enter: " << std::flush;
    std::string line;
    std::getline(in, line);
    // Trimming drops spaces and line ends left by pasting; an empty line or end of input changes
    // nothing and returns 2.
    const std::string code = Trim(line);
    if (code.empty()) {
        errors << "\nvelmora-check authorize: no code given; nothing was changed.\n";
        return 2;
    }
    const OAuthClient::TokenReply reply = OAuthClient::ExchangeCode(code, verifier);
    if (!reply.problem.empty()) {
        errors << "velmora-check authorize: the code was not accepted: " << reply.problem << "\n";
        return 2;
    }
    // A reply without a refresh token is refused, since later runs get their access tokens only
    // from the stored refresh token.
    if (reply.refreshToken.empty()) {
        errors << "velmora-check authorize: Dropbox gave no refresh token; nothing was stored.\n";
        return 2;
    }
    int status = 0;
    try {
        const std::string place = RefreshTokenStore::Save(reply.refreshToken.reveal());
        out << "velmora-check is authorised; its refresh token is kept in " << place << ".\n";
    } catch (const std::runtime_error& e) {
        errors << "velmora-check authorize: unable to store the refresh token: " << e.what()
               << "\n";
        status = 2;
    }
    return status;
}

std::string AccessTokenFromStoredRefresh(std::string* problem) {
    RefreshTokenStore::Stored stored = RefreshTokenStore::Load();
    // When loading failed or nothing is stored, problem gets the store's own message, which may be
    // empty, and the result is empty.
    if (!stored.problem.empty() || !stored.token) {
        *problem = stored.problem;
        return {};
    }
    const SecretText refreshToken(std::move(*stored.token));
    const OAuthClient::TokenReply reply = OAuthClient::Refresh(refreshToken);
    // A refusal gets its own message telling the user to authorise again; any other failure is
    // reported as the reply's problem.
    if (reply.refused) {
        *problem = "the stored authorisation was refused (" + reply.problem +
                   "); run 'velmora-check authorize' again";
    } else if (!reply.problem.empty()) {
        *problem = "unable to get a fresh access token: " + reply.problem;
    }
    // The reply's access token is returned whether or not problem was set.
    return reply.accessToken.reveal();
}
