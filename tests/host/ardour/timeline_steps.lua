-- The tablature's steps following Ardour's transport, once per format. A MIDI track holds
-- Overdeck with a timed MIDI monitor right behind it; the plug-in's stored state gets a
-- tablature of four one-bar steps (Am, F, C, G in C Diatonic), a chord output on the host's
-- port (the chord's pitch classes from C3 = 48 on channel 4) and following the transport.
-- Reopened in a new ardour7-lua process and rolled from the session's start into the eighth
-- bar at 120 bpm, the monitor must see on channel 4 each step's chord from the start of its
-- bar, changing only the notes that differ from the step before, the round of four steps
-- twice; once the transport stops, every note the steps started has ended.
--
-- The steps, the outputs and the following come only from the page or a saved state, so
-- the scenario saves the session, adds them to the plug-in's stored state
-- (od.state_with_property, read back with the state tool's dump) and reopens the session in
-- a new process (OVERDECK_RELOAD_SESSION names the session and OVERDECK_RELOAD_FORMAT the
-- format), where the transport rolls.
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

local this_script = debug.getinfo (1, "S").source:sub (2)
local reload_session = os.getenv ("OVERDECK_RELOAD_SESSION")

local tablature = '[{"scaleId":"c_diatonic","chordName":"Am","beats":4},'
	.. '{"scaleId":"c_diatonic","chordName":"F","beats":4},'
	.. '{"scaleId":"c_diatonic","chordName":"C","beats":4},'
	.. '{"scaleId":"c_diatonic","chordName":"G","beats":4}]'
local outputs = '[{"type":"chord_pitch_classes","outputPortId":"overdeck-host","channel":3,"octave":48}]'
local play_settings = '{"followTransport":true}'

-- What the stored state gets, in this order.
local added = {
	{ name = "tablature", value = tablature },
	{ name = "midiOutputsSettings", value = outputs },
	{ name = "playSettings", value = play_settings },
}

-- The chord output: channel 4 (status 0x93 / 0x83), each chord's pitch classes from 48.
local note_on, note_off = 0x93, 0x83
local steps = {
	{ name = "Am", notes = { 48, 52, 57 } },
	{ name = "F", notes = { 48, 53, 57 } },
	{ name = "C", notes = { 48, 52, 55 } },
	{ name = "G", notes = { 50, 55, 59 } },
}
local beats_per_step = 4
local bars = 8

-- Cycles to wait for the transport to stop, then cycles in which anything more would show up.
local stop_cycles, settle_cycles = 256, 32

local function sample_at (quarters)
	return Temporal.TempoMap.read ():sample_at_beats (od.beats (quarters))
end

local function channel_notes (events)
	local notes = {}
	for _, e in ipairs (events) do
		if e[1] == note_on or e[1] == note_off then notes[#notes + 1] = e end
	end
	return notes
end

local function contains (list, value)
	for _, v in ipairs (list) do
		if v == value then return true end
	end
	return false
end

-- The changes the monitor must see on channel 4, one per bar from bar 1: at the bar's start
-- the note-offs of the previous chord's notes the new one lacks, then the note-ons of the
-- new chord's notes the previous one lacks, each in ascending order (the output holds the
-- notes two chords share).
local function expected_changes ()
	local changes, sounding = {}, {}
	for bar = 1, bars do
		local step = steps[(bar - 1) % #steps + 1]
		local events = {}
		for _, note in ipairs (sounding) do
			if not contains (step.notes, note) then events[#events + 1] = { note_off, note, 0 } end
		end
		for _, note in ipairs (step.notes) do
			if not contains (sounding, note) then events[#events + 1] = { note_on, note, 127 } end
		end
		changes[bar] = { bar = bar, chord = step.name, events = events }
		sounding = step.notes
	end
	return changes
end

-- "93 53 127, ..." without the samples.
local function describe_bytes (events)
	local parts = {}
	for _, e in ipairs (events) do parts[#parts + 1] = string.format ("%02X %d %d", e[1], e[2], e[3]) end
	return "[" .. table.concat (parts, ", ") .. "]"
end

---------------------------------------------------------------------------------------------
-- The reload: its own process, one session. Rolls into the eighth bar, then stops.
--
-- Where the monitor sees a bar begin: the track runs its processors ahead of the transport
-- by its playback latency, so the plug-in's block for timeline sample s is the cycle where
-- the transport (the monitor's clock) is at s minus that latency. Two things keep the
-- monitor from showing the bar's exact sample:
--  - Ardour hands a VST3 its position in quarter notes rounded to the nearest tick
--    (Temporal.ticks_per_beat a quarter: 12.5 samples at 120 bpm and 48 kHz), so a plug-in
--    that starts a step at the first sample of its beat lands up to half a tick either side
--    of it (and rounds up to a whole sample). The changes of bars 2 to 8 must be within
--    that of the bar's sample.
--  - Rolling from the session's start, Ardour first pre-rolls the track's latency: the
--    track already plays the song's start while the transport still stands at the start,
--    so the monitor stamps what comes out then with the start position plus its offset in
--    the cycle. The first chord must come in that first cycle.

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

	od.wait_cycles (settle_cycles)
	local start = Session:transport_sample ()
	local ahead = route:playback_latency (false)
	local block = Session:get_block_size ()
	local tick = sample_at (1) / Temporal.ticks_per_beat
	local slack = math.ceil (tick / 2)
	print (string.format ("%s: transport at %d; the track plays %d samples ahead of the transport; %d samples a cycle, %.1f a tick",
		format, start, ahead, block, tick))
	od.require (start == 0, format .. ": the reopened session's transport is not at its start but at " .. start)

	-- Stopped, nothing plays although the steps follow the transport.
	local before = od.timed_monitor_events (monitor)
	print (string.format ("%s: before rolling the monitor holds %s", format, od.describe_timed_events (before)))
	od.check_eq (od.describe_timed_events (channel_notes (before)), "[]", format .. " channel 4 notes before rolling")

	-- A quarter into the last bar, so that its change is in; then stop, three quarters before
	-- the next bar would start the round again.
	local changes = expected_changes ()
	local last_bar = sample_at ((bars - 1) * beats_per_step) - ahead
	local next_bar = sample_at (bars * beats_per_step) - ahead
	od.roll_past (last_bar + sample_at (1))
	local rolled = od.timed_monitor_events (monitor)
	od.stop ()
	od.require (od.wait_until (function () return not Session:transport_rolling () end, stop_cycles),
		format .. ": the transport does not stop")
	od.wait_cycles (settle_cycles)
	local stopped_at = Session:transport_sample ()
	local seen = od.timed_monitor_events (monitor)
	print (string.format ("%s: stopped at %d; the monitor holds %s", format, stopped_at, od.describe_timed_events (seen)))
	od.check (stopped_at < next_bar, string.format ("%s: the transport stopped at %d, not before bar %d at %d: the stop came too late",
		format, stopped_at, bars + 1, next_bar))

	-- While rolling: exactly the changes, in order, each on one sample at its bar.
	local notes = channel_notes (rolled)
	local wanted = {}
	for _, c in ipairs (changes) do
		for _, e in ipairs (c.events) do wanted[#wanted + 1] = e end
	end
	if od.check_eq (describe_bytes (notes), describe_bytes (wanted), format .. " channel 4 notes over " .. bars .. " bars") then
		local n = 0
		for _, c in ipairs (changes) do
			local first = notes[n + 1].at
			for k = 2, #c.events do
				od.check_eq (notes[n + k].at, first, string.format ("%s bar %d (%s): sample of %s", format, c.bar, c.chord,
					describe_bytes ({ notes[n + k] })))
			end
			n = n + #c.events
			if c.bar == 1 then
				od.check (first >= start and first < start + block, string.format (
					"%s bar 1 (%s): expected in the roll's first cycle [%d, %d), got %d", format, c.chord, start, start + block, first))
			else
				local bar_sample = sample_at ((c.bar - 1) * beats_per_step) - ahead
				od.check (math.abs (first - bar_sample) <= slack, string.format (
					"%s bar %d (%s): expected at %d (within %d), got %d", format, c.bar, c.chord, bar_sample, slack, first))
			end
		end
	end

	-- Stopped: every note the plug-in started has ended, by its own note-offs, and nothing
	-- started since. When the transport stops, Ardour itself ends the notes a plug-in's
	-- output left on (note-offs with velocity 64, ahead of the plug-in's own); they would hide
	-- a plug-in that leaves its notes on, so the count leaves them out.
	local after = {}
	for i = #rolled + 1, #seen do after[#after + 1] = seen[i] end
	local ons, offs, ardours = {}, {}, {}
	for _, e in ipairs (channel_notes (seen)) do
		if e[1] == note_on and e[3] > 0 then
			ons[e[2]] = (ons[e[2]] or 0) + 1
		elseif e[1] == note_off and e[3] == 64 then
			ardours[#ardours + 1] = e
		else
			offs[e[2]] = (offs[e[2]] or 0) + 1
		end
	end
	print (string.format ("%s: after the stop the monitor holds %s; Ardour's own note-offs %s", format,
		od.describe_timed_events (after), od.describe_timed_events (ardours)))
	od.check (next (ons) ~= nil, format .. ": the plug-in started no notes on channel 4")
	local unbalanced = {}
	for note = 0, 127 do
		if (ons[note] or 0) ~= (offs[note] or 0) then
			unbalanced[#unbalanced + 1] = string.format ("%d: %d on, %d off", note, ons[note] or 0, offs[note] or 0)
		end
	end
	od.check (#unbalanced == 0, format .. ": note-ons and note-offs differ after the stop: " .. table.concat (unbalanced, "; "))
	for _, e in ipairs (channel_notes (after)) do
		od.check (e[1] == note_off, string.format ("%s: a note started after the transport stopped: %02X %d %d @%d",
			format, e[1], e[2], e[3], e.at))
	end
end

---------------------------------------------------------------------------------------------
-- The first process: a session with the plug-in and the monitor, saved, its plug-in state
-- given the steps, the output and the following, reopened.

local function save_and_reopen (format)
	local name = "timeline-steps-" .. format
	od.new_session (name)
	local track = od.add_midi_track ("Overdeck " .. format)
	od.insert_plugin_with_timed_monitor (track, format)
	od.wait_cycles (settle_cycles)
	Session:save_state ("")
	local own_text = od.stored_state[format].read (name)
	close_session ()

	local own = od.decode_state (format, own_text, name .. "-own")
	local text, names = own_text, table.concat (own.names, " ")
	for _, p in ipairs (added) do
		od.check_eq (own[p.name], nil, format .. " " .. p.name .. " before it is added")
		text = od.state_with_property (format, text, p.name, p.value)
		names = names .. " " .. p.name
	end
	od.stored_state[format].write (name, text)

	-- Read back from the session files with the state tool: the plug-in's own properties,
	-- then the added ones.
	local props = od.decode_state (format, od.stored_state[format].read (name), name .. "-steps")
	for _, p in ipairs (added) do
		od.require (props[p.name] == p.value, format .. " stored state lacks " .. p.name .. ": " .. tostring (props[p.name]))
	end
	od.check_eq (table.concat (props.names, " "), names, format .. " stored property names")
	for _, key in ipairs (own.names) do od.check_eq (props[key], own[key], format .. " stored " .. key) end

	od.reopen_in_new_process (this_script, name, format)
end

od.run (function ()
	if reload_session then return reload () end
	od.state_tool ()
	od.install_timed_midi_monitor ()
	for _, format in ipairs ({ "LV2", "VST3" }) do save_and_reopen (format) end
end)
