// Everything a program of the dialog framework includes.
#pragma once

#include "platform/framework/accessibility.h"
#include "platform/framework/afx_types.h"
#include "platform/framework/application.h"
#include "platform/framework/background_work.h"
#include "platform/framework/cstring.h"
#include "platform/framework/dialog.h"
#include "platform/framework/file_dialog.h"
#include "platform/framework/help.h"
#include "platform/framework/message_map.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/resources.h"
#include "platform/framework/translation.h"
#include "platform/framework/win_app.h"
#include "platform/framework/wnd.h"
