// The editor's windows in one explicit list: the only place that names every
// kind of child window the main window opens.
#include "WindowKinds.h"

#include "PylGmWin_ORG.h"
#include "PylHint71Window.h"
#include "PylHpbWin.h"
#include "PylMail_ORG.h"
#include "PylReg16_ORG.h"
#include "PylReg64_ORG.h"

WindowKinds EditorWindowKinds() {
    return {
        .gm = [](EditorSession& s) { return static_cast<GmWindow*>(new PylGmWin_ORG(s)); },
        .hpb = [](EditorSession& s) { return static_cast<HpbWindow*>(new buffers::PylHpbWin(s)); },
        .reg16 = [](EditorSession& s) { return static_cast<Reg16Window*>(new PylReg16_ORG(s)); },
        .reg64 = [](EditorSession& s) { return static_cast<Reg64Window*>(new PylReg64_ORG(s)); },
        .mail =
            [](EditorSession& s) { return static_cast<MailWindow*>(new buffers::PylMail_ORG(s)); },
        .hint = [](EditorSession& s) { return static_cast<HintWindow*>(new PylHint71Window(s)); },
    };
}
