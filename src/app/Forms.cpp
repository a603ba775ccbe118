/*
 * Creates the windows, links the batch window to the information window, and destroys them again.
 * The links are callbacks that look up the global pointer at each call.
 */
#include "app/Forms.h"

#include "app/Informations.h"
#include "app/Principal.h"
#include "app/Propos.h"
#include "batch/Multiplier.h"
#include "print/ImpressionImage.h"

namespace vx {

TPrincipalForm* PrincipalForm = nullptr;
TMultiplierForm* MultipleForm = nullptr;
TInformationForm* InformationForm = nullptr;
TProposForm* ProposForm = nullptr;
TReportImageForm* ReportImageForm = nullptr;

void CreateForms() {
    PrincipalForm = new TPrincipalForm();
    MultipleForm = new TMultiplierForm(PrincipalForm);
    InformationForm = new TInformationForm(PrincipalForm);
    // Nothing is captured: a null InformationForm makes both callbacks do nothing.
    MultipleForm->FillInformation = [](const TPicture& picture, const std::string& path) {
        if (InformationForm) InformationForm->Fill(picture, path);
    };
    MultipleForm->ShowInformation = [](const TPicture& picture) {
        if (!InformationForm) return;
        InformationForm->Image1->SetPicture(&picture);
        InformationForm->ShowModal();
    };
    ProposForm = new TProposForm(PrincipalForm);
    ReportImageForm = new TReportImageForm();
}

void DestroyForms() {
    // Each pointer is cleared right after its delete, so a later null test works. The main window
    // is the parent given to three others and therefore goes last.
    delete ReportImageForm;
    ReportImageForm = nullptr;
    delete ProposForm;
    ProposForm = nullptr;
    delete InformationForm;
    InformationForm = nullptr;
    delete MultipleForm;
    MultipleForm = nullptr;
    delete PrincipalForm;
    PrincipalForm = nullptr;
}

}  // namespace vx
