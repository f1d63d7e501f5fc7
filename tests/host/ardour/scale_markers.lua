-- Host automation of "Scale Root" and "Scale Class" makes the plug-in put its scale
-- marker notes on its MIDI output: ACE MIDI Monitor, placed directly after the plug-in on
-- the same track (ahead of the fader), records what comes out. One track per format, both
-- automated the same way.
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

-- The change lands mid-cycle (not on a 1024-sample boundary) on purpose.
local change_at = 24000

-- Channel-2 marker key of each scale class (Hexatonic has none).
local class_marker = { [0] = 19, [1] = 0, [2] = 14, [3] = 13, [4] = 9, [6] = 7 }

local from = { root = 0, class = 1 } -- C Diatonic, the defaults
local to = { root = 2, class = 6 }   -- D Whole Tone

local function marker_notes (scale)
	local notes = { { 0x90, scale.root, 127 } }
	if class_marker[scale.class] then notes[#notes + 1] = { 0x91, class_marker[scale.class], 127 } end
	return notes
end

-- Automation that holds `first` up to change_at and `second` from then on, played back.
local function automate (proc, name, steps, first, second)
	local p = od.find_parameter (proc, name)
	local list = p.control:alist ()
	od.require (not list:isnil (), name .. " has no automation list")
	list:set_interpolation (0) -- Evoral ControlList::Discrete: steps, no ramp between points
	list:add (Temporal.timepos_t (0), od.choice_value (p, first, steps), false, false)
	list:add (Temporal.timepos_t (change_at), od.choice_value (p, second, steps), false, false)
	p.control:set_automation_state (ARDOUR.AutoState.Play)
	od.check_eq (list:size (), 2, name .. " automation points")
	od.check_eq (p.control:automation_state (), ARDOUR.AutoState.Play, name .. " automation state")
end

od.run (function ()
	od.new_session ("markers")
	local tracks = {}
	for _, format in ipairs ({ "LV2", "VST3" }) do
		local track = od.add_midi_track ("Overdeck " .. format)
		local proc, monitor = od.insert_plugin_with_monitor (track, format)
		automate (proc, "Scale Root", 12, from.root, to.root)
		automate (proc, "Scale Class", 7, from.class, to.class)
		tracks[#tracks + 1] = { format = format, monitor = monitor }
	end

	-- Stopped at the start, the automation holds the defaults: only the fresh instance's
	-- C Diatonic pair comes out, once. The plug-in finds the change in its first block and
	-- hands the pair over in its second. Ardour runs an LV2 plug-in's first block itself, on
	-- its own thread before the plug-in joins the track, to read the latency port, and drops
	-- that block's output; the pair then comes out in the LV2 track's first cycle and in the
	-- VST3 track's second. When those cycles run depends on the load, so the wait counts
	-- cycles: up to `settle` for the pair, then `settle` more in which a second pair would show.
	local settle = 32
	for _, t in ipairs (tracks) do
		od.wait_until (function () return #od.monitor_events (t.monitor) >= 2 end, settle)
	end
	od.wait_cycles (settle)
	for _, t in ipairs (tracks) do
		od.check_eq (od.describe_events (od.monitor_events (t.monitor)), od.describe_events (marker_notes (from)),
			t.format .. " marker notes before rolling")
	end

	-- The change's pair comes out in the block after the one holding the change.
	Session:goto_start (false)
	od.roll_past (change_at + settle * Session:get_block_size ())

	-- Then the automation's change, once: D on channel 1, Whole Tone (7) on channel 2.
	local expected = marker_notes (from)
	for _, n in ipairs (marker_notes (to)) do expected[#expected + 1] = n end
	for _, t in ipairs (tracks) do
		local events = od.monitor_events (t.monitor)
		print (string.format ("%s: monitor saw %s", t.format, od.describe_events (events)))
		od.check_eq (od.describe_events (events), od.describe_events (expected),
			t.format .. " marker notes (C Diatonic, then D Whole Tone)")
	end
	od.stop ()
end)
