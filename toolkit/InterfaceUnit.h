// InterfaceUnit: the editor toolkit. The form base with its page builder (TInterfaceForm), the
// owner-drawn widgets, the parameter controls that bind one widget to one field of the model's
// record (EditorModel), and the host-parameter bridge (HostParamList).
//
// Threads: the host's parameter calls (any thread, the audio thread included) touch no widget: they
// write the bound record through single 32-bit (or narrower) atomic accesses, run the control's
// OnHostSetParam (the application's handler: derived record fields on the calling thread, and work
// on the model's side it hands over through the model's own entry points) and mark the control's
// widget dirty; the editor thread re-reads dirty controls (GetParam) and paints. Widgets, Value
// fields and hooks other than OnHostGetParam/OnHostSetParam are the editor thread's: the host's
// road does not run OnGetParam/OnSetParam/OnValueChange, so a control whose shown value is not its
// stored field, or whose store derives other fields, gets OnHostGetParam/OnHostSetParam for the
// host's calls.
//
// This header gathers the toolkit's headers, each named for what it holds.
#pragma once

#include "toolkit/EditorModel.h"
#include "toolkit/ToolkitCommon.h"
#include "toolkit/Widgets.h"
#include "toolkit/ParamControls.h"
#include "toolkit/InterfaceForm.h"
#include "toolkit/HostParams.h"
