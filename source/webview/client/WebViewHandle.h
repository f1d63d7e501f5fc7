#pragma once

struct WebView;

/** Opaque handle of one web view (the plug-in side of one helper process). */
using WebViewHandle = WebView*;
