/*
 * The page in a view: what it posts to the plug-in's message handlers, its loads, state
 * and the end of its web process as reports, and the scripts the plug-in runs in it.
 */
#pragma once

#include "webview/helper/Views.h"

/* Reports the view's loads, state and the end of its web process. */
void watchPage (View* view);

void registerHandler (View* view, const char* name);
void removeHandlers (View* view);

void handleAddHandler (View* view, JsonObject* request);
void handleEval (View* view, gint64 viewId, JsonObject* request);
