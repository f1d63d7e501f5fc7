-- The README's Ardour routing, tried with Ardour's own instrument, ACE Reasonable Synth
-- (Debian's ardour depends on ardour-lv2-plugins, which ships it). Once per format and
-- arrangement:
--
--   same-track  one MIDI track: Overdeck, ACE MIDI Monitor, the synth, ACE Inline Scope.
--               The monitor sees what the synth receives: the scale markers and the chord.
--   filtered    Overdeck alone on a MIDI track (with a monitor after it); its MIDI output
--               feeds a second MIDI track, whose inbound channel filter (Ardour's "Channel
--               Selector...", "Record only selected channels") passes channels 3 to 16,
--               and which holds a monitor, the synth and the scope. The markers (channels 1
--               and 2) must not reach that track; the chord must, and must sound.
--
-- The plug-in plays one output on the host port: "Chord pitch classes" on channel 3 from
-- note 60 (offset 60), the chord A minor (pitch classes A C E): C4 E4 A4, 60 64 69. Outputs
-- come only from the page or a saved state, so, as in host_output, the session is saved,
-- the output and the chord are put into the plug-in's stored state with the state tool, and
-- the session is reopened in a new ardour7-lua process, where "Scale Root" moves from C to D
-- with the transport stopped. That move plays the markers (90 2 127, 91 0 127) and every
-- output, the chord output included. ACE Inline Scope keeps the synth's last 6 s of audio
-- in its shared memory; its peak tells silence (nothing played yet) from sound.
--
-- The synth is copied into the scenario's folder and the work runs in child ardour7-lua
-- processes whose LV2_PATH names the built bundle's folder and that copy only, so nothing
-- else installed on the machine is loaded.
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

local this_script = debug.getinfo (1, "S").source:sub (2)
local reload_session = os.getenv ("OVERDECK_RELOAD_SESSION")
local arrangement = os.getenv ("OVERDECK_CHAIN_ARRANGEMENT")

local synth_uri = "https://community.ardour.org/node/7596" -- ACE Reasonable Synth
local synth_bundle = "reasonablesynth.lv2"
local synth_folders = { "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2" }

-- Channels are 0-based in the settings: 2 is channel 3.
local outputs = '[{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":2,"octave":60}]'
local chord = { name = "Am", root = 9, pitch_classes = (1 << 9) | (1 << 0) | (1 << 4) }

local function note_on (channel, key) return { 0x8f + channel, key, 127 } end

local chord_notes = { note_on (3, 60), note_on (3, 64), note_on (3, 69) }
local move = { root = 2, markers = { note_on (1, 2), note_on (2, 0) } } -- D, Diatonic's key 0

-- Peaks of the synth's output: nothing played is digital silence; three held notes at
-- velocity 127 peak far above this.
local silence, sound = 1e-6, 0.01

-- Cycles to wait for events or sound (the wait ends as soon as they are there), then
-- cycles in which anything more would show up.
local arrival_cycles, settle_cycles = 256, 32

local function concat (...)
	local all = {}
	for _, list in ipairs ({ ... }) do
		for _, e in ipairs (list) do all[#all + 1] = e end
	end
	return all
end

---------------------------------------------------------------------------------------------
-- Processors

local function new_synth ()
	local synth = ARDOUR.LuaAPI.new_plugin (Session, synth_uri, ARDOUR.PluginType.LV2, "")
	od.require (not synth:isnil (), "ACE Reasonable Synth is not known to Ardour (LV2_PATH " .. tostring (os.getenv ("LV2_PATH")) .. ")")
	return synth
end

local function new_scope ()
	local scope = ARDOUR.LuaAPI.new_plugin (Session, "ACE Inline Scope", ARDOUR.PluginType.Lua, "")
	od.require (not scope:isnil (), "ACE Inline Scope is not available")
	return scope
end

local function insert (route, proc, position, what)
	od.require (route:add_processor_by_index (proc, position, nil, true) == 0, "cannot insert " .. what .. " into " .. route:name ())
end

-- The peak of what ACE Inline Scope holds (its shared memory: an int with the write
-- position, then sample rate, buffer length and channel count, then each channel's buffer).
local function peak (scope)
	local shmem = scope:to_insert ():plugin (0):to_luaproc ():shmem ()
	local config = shmem:to_int (1):array ()
	local length, channels = config[2], config[3]
	od.require (channels and channels >= 1, "ACE Inline Scope after the synth has no audio channel")
	local p = 0
	for c = 1, channels do p = ARDOUR.DSP.compute_peak (shmem:to_float (4 + length * (c - 1)), length, p) end
	return p
end

local function midi_port (io)
	for i = 0, io:n_ports ():n_total () - 1 do
		local port = io:nth (i)
		if not port:to_midiport ():isnil () then return port end
	end
	od.require (false, "no MIDI port")
end

-- Names of the plug-ins of a route, in order.
local function plugin_names (route)
	local names = {}
	for i = 0, 16 do
		local p = route:nth_plugin (i)
		if p:isnil () then break end
		names[#names + 1] = p:display_name ()
	end
	return table.concat (names, " | ")
end

---------------------------------------------------------------------------------------------
-- The reload: its own process, one session. Moves the scale root and checks what reaches the
-- synth and what it plays.

local function reload ()
	local format = os.getenv ("OVERDECK_RELOAD_FORMAT")
	od.load_session (reload_session)
	local source = Session:route_by_name ("Overdeck " .. format)
	od.require (not source:isnil (), "no track Overdeck " .. format .. " after reload")
	local proc, source_monitor = source:nth_plugin (0), source:nth_plugin (1)
	od.require (not proc:isnil () and proc:display_name () == "Overdeck", format .. " plug-in missing after reload")
	od.require_monitor_after_plugin (source, proc, source_monitor)

	-- The track that holds the synth; the monitor right before the synth sees what it gets.
	local synth_track, synth_monitor, synth, scope
	if arrangement == "same-track" then
		synth_track, synth_monitor, synth, scope = source, source_monitor, source:nth_plugin (2), source:nth_plugin (3)
	else
		synth_track = Session:route_by_name ("Synth " .. format)
		od.require (not synth_track:isnil (), "no track Synth " .. format .. " after reload")
		synth_monitor, synth, scope = synth_track:nth_plugin (0), synth_track:nth_plugin (1), synth_track:nth_plugin (2)
		od.require (midi_port (source:output ()):connected_to (midi_port (synth_track:input ()):name ()),
			"the Overdeck track's MIDI output no longer feeds the synth track after reload")
	end
	od.require (not synth:isnil () and synth:display_name () == "ACE Reasonable Synth"
		and not scope:isnil () and scope:display_name () == "ACE Inline Scope",
		synth_track:name () .. ": expected the synth and the scope, found " .. plugin_names (synth_track))
	print (string.format ("%s %s: %s", format, arrangement, plugin_names (source)))
	if synth_track ~= source then print (string.format ("%s %s: %s", format, arrangement, plugin_names (synth_track))) end

	-- Before any move the restored plug-in sounds nothing, or (LV2 only, see host_output: a
	-- pass its first blocks asked for lands after the restore) already the restored chord.
	od.wait_cycles (settle_cycles)
	local before = od.describe_events (od.monitor_events (source_monitor))
	local start = (before == "[]" and "silent") or (before == od.describe_events (chord_notes) and "sounding") or nil
	print (string.format ("%s %s: after reload the plug-in has played %s (%s); the synth's peak is %g",
		format, arrangement, before, tostring (start), peak (scope)))
	od.require (start, string.format ("%s events after reload: expected [] or %s, got %s", format,
		od.describe_events (chord_notes), before))
	if start == "silent" then
		od.check (peak (scope) < silence, string.format ("%s %s: the synth is silent before the chord (peak %g)", format, arrangement, peak (scope)))
	end

	-- The move: its markers, then the chord's notes unless they sound already.
	local played = concat (start == "sounding" and chord_notes or {}, move.markers, start == "silent" and chord_notes or {})
	od.set_choice (proc, "scaleRoot", move.root)
	od.wait_until (function () return #od.monitor_events (source_monitor) >= #played end, arrival_cycles)
	od.wait_cycles (settle_cycles)
	local events = od.describe_events (od.monitor_events (source_monitor))
	print (string.format ("%s %s: after the move to D the plug-in has played %s", format, arrangement, events))
	od.check_eq (events, od.describe_events (played), format .. " " .. arrangement .. ": what the plug-in played")

	-- What the synth received. In one track: exactly what the plug-in played, markers
	-- included. Through the filter: the chord's notes and nothing at all on channels 1 and 2.
	-- (Ardour itself sends controllers 64 and 123 on every channel through a MIDI output
	-- port when the session starts; those of channels 3 to 16 pass the filter too.)
	local received = od.monitor_events (synth_monitor)
	print (string.format ("%s %s: the synth received %s", format, arrangement, od.describe_events (received)))
	if arrangement == "same-track" then
		od.check_eq (od.describe_events (received), od.describe_events (played), format .. " same-track: what the synth received")
	else
		local notes, marker_channels = {}, {}
		for _, e in ipairs (received) do
			if e[1] >= 0x80 and e[1] <= 0x9f then notes[#notes + 1] = e end
			if (e[1] & 0x0f) <= 1 then marker_channels[#marker_channels + 1] = e end
		end
		od.check_eq (od.describe_events (notes), od.describe_events (chord_notes), format .. " filtered: the notes the synth received")
		od.check_eq (od.describe_events (marker_channels), "[]", format .. " filtered: what the synth received on channels 1 and 2")
	end

	-- And it sounds.
	od.wait_until (function () return peak (scope) > sound end, arrival_cycles)
	local level = peak (scope)
	print (string.format ("%s %s: the synth's peak with the chord held is %g", format, arrangement, level))
	od.check (level > sound, string.format ("%s %s: the synth sounds the chord (peak %g, expected above %g)", format, arrangement, level, sound))
end

---------------------------------------------------------------------------------------------
-- The building process (LV2_PATH with the synth): the session, saved, its plug-in state given
-- the output and the chord, reopened.

local function build ()
	local format = os.getenv ("OVERDECK_CHAIN_FORMAT")
	local name = arrangement .. "-" .. format
	od.new_session (name)

	local source = od.add_midi_track ("Overdeck " .. format)
	local proc = od.insert_plugin_with_monitor (source, format)
	local synth_track = source
	if arrangement == "same-track" then
		insert (source, new_synth (), 2, "the synth")
		insert (source, new_scope (), 3, "the scope")
	else
		synth_track = od.add_midi_track ("Synth " .. format)
		insert (synth_track, new_synth (), 0, "the synth")
		insert (synth_track, new_scope (), 1, "the scope")
		od.insert_midi_monitor (synth_track, 0)
		-- Only the Overdeck track feeds it, through the channel filter.
		synth_track:input ():disconnect_all (nil)
		od.require (midi_port (source:output ()):connect (midi_port (synth_track:input ()):name ()) == 0,
			"cannot connect the Overdeck track's MIDI output to the synth track")
		synth_track:set_capture_channel_mode (ARDOUR.ChannelMode.FilterChannels, 0xfffc) -- channels 3 to 16
	end
	print (string.format ("%s %s: %s", format, arrangement, plugin_names (source)))
	if synth_track ~= source then print (string.format ("%s %s: %s", format, arrangement, plugin_names (synth_track))) end
	od.require (proc:display_name () == "Overdeck", "the plug-in is not first")

	od.wait_cycles (settle_cycles) -- the plug-in takes up its default scale before it is saved
	Session:save_state ("")
	local own_text = od.stored_state[format].read (name)
	close_session ()

	local own_file = od.work .. "/" .. name .. "-own.txt"
	local with_output_file = od.work .. "/" .. name .. "-output.txt"
	od.write_file (own_file, own_text)
	local output, ok = od.capture (od.quote (od.state_tool ()) .. " outputs " .. format:lower ()
		.. " " .. od.quote (own_file) .. " " .. od.quote (with_output_file) .. " " .. od.quote (outputs)
		.. " " .. od.quote (chord.name) .. " " .. chord.root .. " " .. chord.pitch_classes .. " 2>&1")
	od.require (ok, "state tool cannot add the output to the " .. format .. " state: " .. output)
	od.stored_state[format].write (name, od.read_file (with_output_file))

	-- Read back from the session files: the plug-in's state, not the synth's.
	local props = od.decode_state (format, od.stored_state[format].read (name), name .. "-output")
	od.require ((props.midiOutputsSettings or ""):find ('"chord_pitch_classes"', 1, true)
		and props.chordName == chord.name, format .. " state lacks the chord output or the chord")

	od.reopen_in_new_process (this_script, name, format)
end

---------------------------------------------------------------------------------------------
-- The runner's process: a copy of the synth, then each format and arrangement in a child
-- process whose LV2_PATH adds that copy.

local function find_synth ()
	local given = os.getenv ("OVERDECK_ARDOUR_SYNTH_BUNDLE")
	if given and given ~= "" then return given end
	for _, folder in ipairs (synth_folders) do
		local path = folder .. "/" .. synth_bundle
		local f = io.open (path .. "/manifest.ttl", "r")
		if f then f:close (); return path end
	end
	od.require (false, "ACE Reasonable Synth (" .. synth_bundle .. ", Debian package ardour-lv2-plugins) not found in "
		.. table.concat (synth_folders, ", "))
end

local function run_child (lv2_path, format, which)
	local lua = os.getenv ("OVERDECK_ARDOUR_LUA") or "ardour7-lua"
	local result = od.scenario .. "." .. format .. "-" .. which
	local output, ok = od.capture ("LV2_PATH=" .. od.quote (lv2_path)
		.. " OVERDECK_CHAIN_ARRANGEMENT=" .. which
		.. " OVERDECK_CHAIN_FORMAT=" .. format
		.. " OVERDECK_SCENARIO=" .. od.quote (result)
		.. " " .. od.quote (lua) .. " " .. od.quote (this_script) .. " < /dev/null 2>&1")
	for line in output:gmatch ("[^\n]+") do print ("  [" .. format .. " " .. which .. "] " .. line) end
	od.check (ok, format .. " " .. which .. " process failed")
	od.check (output:find ("OVERDECK-RESULT " .. result .. " PASS", 1, true) ~= nil, format .. " " .. which .. " process reports PASS")
end

local function run_all ()
	od.state_tool ()
	local plugin_folder = od.require (os.getenv ("LV2_PATH"), "LV2_PATH is not set")
	local synth_folder = od.work .. "/lv2"
	local _, copied = od.capture ("mkdir -p " .. od.quote (synth_folder) .. " && cp -a " .. od.quote (find_synth ())
		.. " " .. od.quote (synth_folder .. "/" .. synth_bundle))
	od.require (copied, "cannot copy the synth into " .. synth_folder)
	for _, format in ipairs ({ "LV2", "VST3" }) do
		for _, which in ipairs ({ "same-track", "filtered" }) do
			run_child (plugin_folder .. ":" .. synth_folder, format, which)
		end
	end
end

od.run (function ()
	if reload_session then return reload () end
	if arrangement then return build () end
	run_all ()
end)
