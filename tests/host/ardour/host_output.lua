-- Outputs on the host port ("overdeck-host") play into the track's MIDI stream: ACE MIDI
-- Monitor, directly after the plug-in, must see the scale marker notes of each "Scale
-- Root" move followed by the outputs' note-offs and note-ons, byte for byte, in order.
-- Once per format.
--
-- Outputs come only from the page or from a saved state, so the scenario saves a session,
-- puts two outputs and a chord into the plug-in's stored state with the state tool, and
-- reopens the session in a new ardour7-lua process (OVERDECK_RELOAD_SESSION names the
-- session and OVERDECK_RELOAD_FORMAT the format), where the moves happen.
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

local this_script = debug.getinfo (1, "S").source:sub (2)
local reload_session = os.getenv ("OVERDECK_RELOAD_SESSION")

-- The scale root on wire channel 3 from note 60, the chord root on channel 4 from note 48
-- (channels are 0-based in the settings). The chord is A (root 9: note 57).
local outputs = '[{"type":"current_scale_root","outputPortId":"overdeck-host","channel":2,"octave":60},'
	.. '{"type":"current_chord_root","outputPortId":"overdeck-host","channel":3,"octave":48}]'
local chord = { name = "A", root = 9, pitch_classes = (1 << 9) | (1 << 1) | (1 << 4) }

local function note_on (channel, key) return { 0x8f + channel, key, 127 } end
local function note_off (channel, key) return { 0x7f + channel, key, 0 } end

-- What the reopened plug-in may have played before any move. Ardour runs an LV2 plug-in's
-- first blocks on its own thread before it restores the state (to read the latency port);
-- they find the fresh instance's scale and ask for an output pass, which may run before or
-- after the restore. After it, the outputs sound the restored C and A. A VST3 plug-in gets
-- its state before its first block and sees no scale change: nothing sounds until the
-- first move.
local restored = {
	silent = {},
	sounding = { note_on (3, 60), note_on (4, 48 + chord.root) },
}

-- What each move of "Scale Root" must add to the monitor's record, in this order, given what
-- the restored plug-in played. The class stays C Diatonic's (marker 0 on channel 2).
local moves = {
	{ root = 2, events = {
		-- Both outputs on, the scale root's first; or the scale root moves from 60.
		silent = { note_on (1, 2), note_on (2, 0), note_on (3, 62), note_on (4, 48 + chord.root) },
		sounding = { note_on (1, 2), note_on (2, 0), note_off (3, 60), note_on (3, 62) },
	} },
	-- The scale root moves from 62 to 67, off before on; the chord root stays as it is.
	{ root = 7, events = {
		silent = { note_on (1, 7), note_on (2, 0), note_off (3, 62), note_on (3, 67) },
		sounding = { note_on (1, 7), note_on (2, 0), note_off (3, 62), note_on (3, 67) },
	} },
}

-- Cycles to wait for a move's events (returns as soon as they are there), then cycles in
-- which anything more would show up.
local arrival_cycles, settle_cycles = 256, 32

---------------------------------------------------------------------------------------------
-- The reload: its own process, one session, one plug-in.

local function reload ()
	local format = os.getenv ("OVERDECK_RELOAD_FORMAT")
	od.load_session (reload_session)
	local route = Session:route_by_name ("Overdeck " .. format)
	local proc, monitor = route:nth_plugin (0), route:nth_plugin (1)
	od.require (not proc:isnil () and not monitor:isnil (), format .. " plug-in or monitor missing after reload")
	od.require_monitor_after_plugin (route, proc, monitor)

	-- The restored scale matches the parameters: no markers.
	od.wait_cycles (settle_cycles)
	local before = od.describe_events (od.monitor_events (monitor))
	local start
	for kind, events in pairs (restored) do
		if before == od.describe_events (events) then start = kind end
	end
	print (string.format ("%s: after reload the monitor holds %s (%s)", format, before, tostring (start)))
	od.require (start, string.format ("%s events after reload: expected %s or %s, got %s", format,
		od.describe_events (restored.silent), od.describe_events (restored.sounding), before))

	-- Stopped transport throughout: Ardour sends note-offs of its own through the track when
	-- the transport stops or relocates.
	local expected = {}
	for _, e in ipairs (restored[start]) do expected[#expected + 1] = e end
	for _, move in ipairs (moves) do
		for _, e in ipairs (move.events[start]) do expected[#expected + 1] = e end
		od.set_choice (proc, "scaleRoot", move.root)
		od.wait_until (function () return #od.monitor_events (monitor) >= #expected end, arrival_cycles)
		od.wait_cycles (settle_cycles)
		local events = od.monitor_events (monitor)
		print (string.format ("%s: after root %d the monitor holds %s", format, move.root, od.describe_events (events)))
		od.check_eq (od.describe_events (events), od.describe_events (expected),
			string.format ("%s events up to the move to root %d", format, move.root))
	end
end

---------------------------------------------------------------------------------------------
-- The first process: a session with the plug-in and the monitor, saved, its plug-in state
-- given the outputs, reopened.

local function save_and_reopen (format)
	local name = "host-output-" .. format
	od.new_session (name)
	local track = od.add_midi_track ("Overdeck " .. format)
	od.insert_plugin_with_monitor (track, format)
	od.wait_cycles (settle_cycles) -- the plug-in takes up its default scale before it is saved
	Session:save_state ("")
	local own_text = od.stored_state[format].read (name)
	close_session ()

	local own_file = od.work .. "/" .. name .. "-own.txt"
	local with_outputs_file = od.work .. "/" .. name .. "-outputs.txt"
	od.write_file (own_file, own_text)
	local output, ok = od.capture (od.quote (od.state_tool ()) .. " outputs " .. format:lower ()
		.. " " .. od.quote (own_file) .. " " .. od.quote (with_outputs_file) .. " " .. od.quote (outputs)
		.. " " .. od.quote (chord.name) .. " " .. chord.root .. " " .. chord.pitch_classes .. " 2>&1")
	od.require (ok, "state tool cannot add the outputs to the " .. format .. " state: " .. output)
	local with_outputs = od.read_file (with_outputs_file)
	od.stored_state[format].write (name, with_outputs)

	local props = od.decode_state (format, with_outputs, name .. "-outputs")
	od.require ((props.midiOutputsSettings or ""):find ('"overdeck-host"', 1, true)
		and props.chordRoot == tostring (chord.root), format .. " state lacks the host outputs or the chord")

	od.reopen_in_new_process (this_script, name, format)
end

od.run (function ()
	if reload_session then return reload () end
	for _, format in ipairs ({ "LV2", "VST3" }) do save_and_reopen (format) end
end)
