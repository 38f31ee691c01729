#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tasks/Task.h"

namespace qse {

class CertStore;
class SignContext;
struct CertRow;
struct SignerDialogRequest;
struct SignParameters;

// The rows of the signer dialog: the certificate list of the store for a
// filter and a show-all state, in list order.
std::vector<CertRow> SignerDialogRows(CertStore& store, const std::string& filter, bool showAll);
// Gives the signer dialog its rows and its certificate viewer over a store.
// The rows of the dialog's first show-all state are built here, so that a
// store failure throws before any dialog; the dialog's own calls report a
// failure and never throw into it. lists keeps the rows built and must
// outlive the dialog.
void ConnectSignerDialog(SignerDialogRequest& request, CertStore& store, const std::string& filter,
                         std::map<bool, std::vector<CertRow>>& lists);

// What the signing context of a task of this kind reads from the task
// document: the "alg" and "hshalg" attributes and the text of "//data".
SignParameters ReadSignParameters(TaskKind kind, XmlDocument* taskDocument);

// What the choosecert and sign tasks share: their parameters, a new signing
// context for each task, the signer dialog, and the chosen certificate in
// the result.
class SignerTask : public Task {
public:
    ~SignerTask() override;

    void read(TaskRun& run) override;
    // Opens the signing context with the task's parameters, runs the kind's
    // own steps and closes the store again: token modules are not kept
    // loaded past the task that needed them.
    TaskStatus execute(TaskRun& run) final;
    void writeResult(ResultForm& form) const override;

protected:
    explicit SignerTask(TaskKind kind);
    // The kind's steps; complete tells whether the task said completely
    // what to sign.
    virtual TaskStatus executeWithContext(TaskRun& run, bool complete) = 0;
    // The signer dialog and the run with the confirmed certificate;
    // preselectId overrides the remembered choice.
    TaskStatus runSignerDialogFlow(TaskRun& run, const std::string& preselectId = {});

    const TaskKind kind_;
    // The "certificate" element's "filter" and "id", when given.
    std::optional<std::string> filter_;
    std::string certificateId_;
    std::string previewUrl_;
    std::unique_ptr<SignParameters> parameters_;
    std::unique_ptr<SignContext> context_;
};

}  // namespace qse
