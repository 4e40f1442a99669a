// Everything a program of the dialog framework includes.
#pragma once

#include "afx_types.h"
#include "application.h"
#include "background_work.h"
#include "cstring.h"
#include "dialog.h"
#include "file_dialog.h"
#include "help.h"
#include "message_map.h"
#include "modal_responder.h"
#include "resources.h"
#include "win_app.h"
#include "wnd.h"
