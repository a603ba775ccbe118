// The program's five windows, one instance each for the life of the program.
// Handlers reach the other windows through these pointers.
#pragma once

namespace vx {

class TPrincipalForm;
class TMultiplierForm;
class TInformationForm;
class TProposForm;
class TReportImageForm;

extern TPrincipalForm* PrincipalForm;      // main window
extern TMultiplierForm* MultipleForm;      // batch window
extern TInformationForm* InformationForm;  // information window
extern TProposForm* ProposForm;            // about window
extern TReportImageForm* ReportImageForm;  // print report, never shown

// Creates the five windows in start-up order: main, batch, information,
// about, print report. The first is the main window; the others stay hidden.
void CreateForms();
// Destroys them in the reverse order.
void DestroyForms();

}  // namespace vx
