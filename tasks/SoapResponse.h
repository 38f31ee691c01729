#pragma once
#include <string>

#include "common/NetPolicy.h"
#include "tasks/Task.h"

namespace qse {

struct ReplyAttributes;
struct TaskProvenance;

// The namespace of the form server's services; fixed for the build.
std::string ServiceNamespace();
// The service a result is posted to, by the kind of the task.
std::string ServiceName(TaskKind kind);

// The SOAP 1.1 envelope around a result document; empty for an empty result.
std::string buildSoapResponse(const ReplyAttributes& reply, const std::string& result);
// Where a result is posted: the server origin followed by the task's response-url.
std::string soapPostUrl(const ReplyAttributes& reply, const std::string& serverOrigin);
// Posts a result to the server origin plus the task's response-url and gives
// the server's answer (empty when there is none). An empty result is never
// posted; nor is one to a host that TaskServers does not list, nor the result
// of unverified content (as provenance says of the task that gave it) to
// another origin than the provenance's runOrigin.
std::string postSoapResponse(const ReplyAttributes& reply, const TaskProvenance& provenance,
                             const std::string& serverOrigin, const std::string& result);

enum class ReplyKind { NotXml = 0, Finished = 1, NextTask = 5, Close = 6 };
ReplyKind classifyServerReply(const std::string& reply);

// Sends the envelope; gives the response body. Kept apart so that the
// transport is the only part that needs the network module.
std::string PostSoapEnvelope(const std::string& url, const std::string& headers, const std::string& body,
                             const NetPolicy& policy);

}  // namespace qse
