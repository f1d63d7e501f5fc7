-- The host's keys played as chords, from a MIDI region in Ardour, once per format. A MIDI
-- track holds a region with three white keys (60, 62, 67 on channel 1, a quarter apart,
-- half a quarter long each) and Overdeck with a timed MIDI monitor right behind it. The
-- plug-in is in "chords" mode with output channel 3, in C Diatonic; rolling over the
-- region, the monitor must see each key's degree chord (C 60 64 67, Dm 62 65 69, G 67 71 74)
-- on channel 3 with the key's velocity, on at the key's timeline sample and off at its end,
-- and none of the keys' own notes.
--
-- The keys' settings ("playSettings") come only from the page or a saved state, so the
-- scenario saves the session, adds them to the plug-in's stored state (the state tool has
-- no command for them: od.state_with_property, read back with the state tool's dump) and
-- reopens the session in a new ardour7-lua process (OVERDECK_RELOAD_SESSION names the
-- session and OVERDECK_RELOAD_FORMAT the format), where the transport rolls.
--
-- ACE MIDI Monitor keeps no times, so the monitor is od.insert_timed_midi_monitor: each
-- event with the transport sample of its cycle plus its offset in the cycle. (The session
-- keeps the monitor's script; the reload finds the monitor without installing it.)
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

local this_script = debug.getinfo (1, "S").source:sub (2)
local reload_session = os.getenv ("OVERDECK_RELOAD_SESSION")

local play_settings = '{"mode":"chords","outputChannel":3}'
local scale = { scaleRoot = 0, scaleClass = 1 } -- C Diatonic

-- The region: from one quarter before the first key, four quarters long. Positions in
-- quarters from the region's start; the quarter is 24000 samples at 120 bpm and 48 kHz,
-- so no key falls on a cycle boundary.
local region_quarters = 4
local velocity = 100
local keys = {
	{ key = 60, at = 1, chord = { 60, 64, 67 } }, -- C
	{ key = 62, at = 2, chord = { 62, 65, 69 } }, -- Dm
	{ key = 67, at = 3, chord = { 67, 71, 74 } }, -- G
}
local key_length = 0.5

-- Cycles to wait for the chords (the wait ends as soon as they are there), then cycles in
-- which anything more would show up.
local arrival_cycles, settle_cycles = 256, 32

local function sample_at (quarters)
	return Temporal.TempoMap.read ():sample_at_beats (od.beats (quarters))
end

-- What the monitor must hold once the transport has passed the last key's end: per key,
-- its chord's note-ons on channel 3 at the key's sample, then their note-offs at its end.
-- region_start: where the monitor sees the region begin.
local function expected_events (region_start)
	local events = {}
	for _, k in ipairs (keys) do
		local on, off = region_start + sample_at (k.at), region_start + sample_at (k.at + key_length)
		for _, note in ipairs (k.chord) do events[#events + 1] = { 0x92, note, velocity, at = on } end
		for _, note in ipairs (k.chord) do events[#events + 1] = { 0x82, note, 0, at = off } end
	end
	return events
end

local function notes_only (events)
	local notes = {}
	for _, e in ipairs (events) do
		if e[1] >= 0x80 and e[1] <= 0x9f then notes[#notes + 1] = e end
	end
	return notes
end

---------------------------------------------------------------------------------------------
-- The reload: its own process, one session. Rolls over the region.

local function reload ()
	local format = os.getenv ("OVERDECK_RELOAD_FORMAT")
	od.load_session (reload_session)
	local route = Session:route_by_name ("Overdeck " .. format)
	od.require (not route:isnil (), "no track Overdeck " .. format .. " after reload")
	local proc, monitor = route:nth_plugin (0), route:nth_plugin (1)
	od.require (not proc:isnil () and proc:display_name () == "Overdeck"
		and not monitor:isnil () and monitor:display_name () == od.timed_monitor_name,
		format .. " plug-in or timed monitor missing after reload")
	od.require_monitor_after_plugin (route, proc, monitor)

	local regions = {}
	for r in route:to_track ():playlist ():region_list ():iter () do regions[#regions + 1] = r end
	od.require (#regions == 1, format .. ": expected one region on the track, found " .. #regions)
	local region = regions[1]
	local region_start = region:position ():samples ()
	-- A track plays its regions ahead of the transport by its playback latency (what its
	-- output takes to reach the outputs): the region's sample s goes through the track's
	-- processors in the cycle where the transport is at s minus that latency, and the
	-- monitor keeps transport samples.
	local ahead = route:playback_latency (false)
	print (string.format ("%s: region at %d, notes %s; the track plays %d samples ahead of the transport", format,
		region_start, od.describe_region_notes (region), ahead))

	-- Before rolling: a restored scale that matches the parameters plays no markers.
	od.wait_cycles (settle_cycles)
	local before = od.timed_monitor_events (monitor)
	print (string.format ("%s: before rolling the monitor holds %s", format, od.describe_timed_events (before)))
	od.check_eq (od.describe_timed_events (notes_only (before)), "[]", format .. " notes before rolling")

	local expected = expected_events (region_start - ahead)
	local last = expected[#expected].at
	od.roll_past (last)
	od.wait_until (function () return #notes_only (od.timed_monitor_events (monitor)) >= #expected end, arrival_cycles)
	od.wait_cycles (settle_cycles)
	local seen = od.timed_monitor_events (monitor)
	print (string.format ("%s: after rolling past %d the monitor holds %s", format, last, od.describe_timed_events (seen)))
	local notes = notes_only (seen)

	-- Exactly the chords, at the keys' samples.
	od.check_eq (od.describe_timed_events (notes), od.describe_timed_events (expected), format .. " notes after the plug-in")

	-- Spelled out: the chords a quarter apart from each other whatever the monitor's notion
	-- of the timeline, and none of the keys' own notes on channel 1.
	local ons = {}
	for _, e in ipairs (notes) do
		if e[1] == 0x92 and e[3] > 0 then ons[#ons + 1] = e end
	end
	if od.check_eq (#ons, 3 * #keys, format .. " chord note-ons on channel 3") then
		for i = 2, #keys do
			od.check_eq (ons[3 * i].at - ons[3 * i - 3].at, sample_at (keys[i].at) - sample_at (keys[i - 1].at),
				string.format ("%s samples from chord %d to chord %d", format, i - 1, i))
		end
	end
	for _, e in ipairs (notes) do
		if (e[1] & 0x0f) == 0 then
			for _, k in ipairs (keys) do
				od.check (e[2] ~= k.key, string.format ("%s: the key's own note passed: %02X %d %d @%d", format, e[1], e[2], e[3], e.at))
			end
		end
	end
	od.stop ()
end

---------------------------------------------------------------------------------------------
-- The first process: a session with the region, the plug-in and the monitor, saved, its
-- plug-in state given the keys' settings, reopened.

local function save_and_reopen (format)
	local name = "keys-to-chords-" .. format
	od.new_session (name)
	local track = od.add_midi_track ("Overdeck " .. format)
	-- The region first: the bounce that makes it then has no plug-in on the track.
	local notes = {}
	for _, k in ipairs (keys) do notes[#notes + 1] = { key = k.key, at = k.at, length = key_length, velocity = velocity } end
	local region = od.add_midi_region (track, "keys", 0, sample_at (region_quarters), notes)
	print (string.format ("%s: region %s at %d, %d samples, notes %s", format, region:name (),
		region:position ():samples (), region:length ():samples (), od.describe_region_notes (region)))
	od.require (ARDOUR.LuaAPI.note_list (region:to_midiregion ():model ()):size () == #keys, format .. ": the region lacks its notes")

	local proc = od.insert_plugin_with_timed_monitor (track, format)
	for id, index in pairs (scale) do od.set_choice (proc, id, index) end
	od.wait_cycles (settle_cycles) -- the plug-in takes up the scale before it is saved
	Session:save_state ("")
	local own_text = od.stored_state[format].read (name)
	close_session ()

	local own = od.decode_state (format, own_text, name .. "-own")
	od.check_eq (own.playSettings, nil, format .. " playSettings before they are added")
	local with_keys = od.state_with_property (format, own_text, "playSettings", play_settings)
	od.stored_state[format].write (name, with_keys)

	-- Read back from the session files with the state tool: the same properties, and the
	-- keys' settings after them.
	local props = od.decode_state (format, od.stored_state[format].read (name), name .. "-keys")
	od.require (props.playSettings == play_settings, format .. " stored state lacks the keys' settings: "
		.. tostring (props.playSettings))
	od.check_eq (table.concat (props.names, " "), table.concat (own.names, " ") .. " playSettings", format .. " stored property names")
	for _, key in ipairs (own.names) do od.check_eq (props[key], own[key], format .. " stored " .. key) end
	od.check_eq (props.paramScaleRoot, tostring (scale.scaleRoot), format .. " stored paramScaleRoot")
	od.check_eq (props.paramScaleClass, tostring (scale.scaleClass), format .. " stored paramScaleClass")

	od.reopen_in_new_process (this_script, name, format)
end

od.run (function ()
	if reload_session then return reload () end
	od.state_tool ()
	od.install_timed_midi_monitor ()
	for _, format in ipairs ({ "LV2", "VST3" }) do save_and_reopen (format) end
end)
