#include "editor/WebAppAddress.h"

juce::String WebAppAddress::getBaseUrl()
{
    return OVERDECK_WEBAPP_BASE_URL;
}

juce::File WebAppAddress::findLocalWebApp (const juce::File& pluginBinary)
{
    const auto relative = "Resources/WebApp/index.html";
    for (const auto& contents : { pluginBinary.getParentDirectory().getParentDirectory(), pluginBinary.getParentDirectory() })
    {
        const auto index = contents.getChildFile (relative);
        if (index.existsAsFile())
            return index;
    }
    return {};
}

juce::String WebAppAddress::getLocalWebAppUrl (const juce::String& baseUrl, const juce::File& pluginBinary, juce::int64 timeMillis)
{
    const auto index = findLocalWebApp (pluginBinary);
    if (index != juce::File())
        return "file://" + index.getFullPathName();

    if (baseUrl.isNotEmpty())
        return baseUrl + "/?fallback=1&v=" + juce::String (timeMillis);

    const juce::String page = "<!doctype html><html><head><meta charset='utf-8'><title>Overdeck</title></head>"
                              "<body style='background:#111;color:#ddd;font:16px sans-serif;padding:48px'>"
                              "<h1>Overdeck</h1><p>The web app is missing from this installation "
                              "(Resources/WebApp/index.html was not found beside the plug-in). "
                              "Reinstall the plug-in to pick scales and chords here; host automation keeps working.</p>"
                              "</body></html>";
    return "data:text/html;charset=utf-8," + juce::URL::addEscapeChars (page, false);
}

bool WebAppAddress::probeRemote (const juce::String& baseUrl)
{
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (2000)
                             .withNumRedirectsToFollow (0);
    return juce::URL (baseUrl + "/favicon.ico").createInputStream (options) != nullptr;
}

juce::String WebAppAddress::chooseAddress (const juce::String& baseUrl, const juce::File& pluginBinary,
                                           const juce::String& localUiSetting, juce::int64 timeMillis)
{
    if (baseUrl.isEmpty() || localUiSetting == "1")
        return getLocalWebAppUrl (baseUrl, pluginBinary, timeMillis);

    if (probeRemote (baseUrl))
        return baseUrl + "/?v=" + juce::String (timeMillis);

    return getLocalWebAppUrl (baseUrl, pluginBinary, timeMillis);
}
