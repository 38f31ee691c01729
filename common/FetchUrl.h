#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "common/Network.h"

namespace qse {

// Downloads a URL with one GET on a worker thread while the calling thread
// keeps a wait window (shown once the transfer takes longer than 200 ms).
// Fills the body, the raw headers, the status text and the Content-Type and
// returns the body length (0 when the download failed). The login's steps run
// on the calling thread, which owns the dialogs. The policy bounds the
// download and its redirects (none: any origin).
std::size_t FetchUrl(const std::string& url, NetResponse& response, int waitTextId, bool showWaitDialog,
                     NetLogin* login = nullptr, const NetPolicy* policy = nullptr);

// Puts the cookies that a task URL carries in its "acc" parameter
// ("&acc=a%3d1%3b+b%3d2") into the cookie store for that URL.
void SetAccessCookies(const std::string& url);

// Asks the user whether to go on despite a server certificate problem; from
// a download worker the question is put to the waiting thread, which owns
// the dialogs. True only on the user's explicit yes.
bool AskCertificateProblem(const std::string& host, const std::string& problem);

// Runs a step that may show a dialog on the thread that owns the dialogs:
// from a download worker (a key asking for its PIN during a handshake) it is
// put to the waiting thread; anywhere else it runs on the calling thread.
bool OnDialogsThread(const std::function<bool()>& step);

}  // namespace qse
