-- A project saved and reopened in a new Ardour process, once per format. The plug-in's
-- parameters are set through Ardour; the settings the page would have sent (outputs,
-- chord, next-chord settings, tablature, two sketchpad nodes) are added to the state the
-- plug-in saved by rewriting it in the session files (Ardour's Lua cannot hand a state to
-- a VST3 or LV2 plug-in). The reloaded plug-in must take up the saved scale (no marker
-- notes of its own, a new root plays and publishes with the saved class) and, saved
-- again, give back the same state.
--
-- The scenario runs itself a second time, in a new ardour7-lua process, for the reload
-- (OVERDECK_RELOAD_SESSION names the session and OVERDECK_RELOAD_FORMAT the format).
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

local this_script = debug.getinfo (1, "S").source:sub (2)
local reload_session = os.getenv ("OVERDECK_RELOAD_SESSION")

-- Set through Ardour before saving: E Harmonic Minor, sketchpad slot 2.
local saved = { scaleRoot = 4, scaleClass = 3, sketchpadNode = 2 }

local stored = od.stored_state
local decode_state = od.decode_state

---------------------------------------------------------------------------------------------
-- The reload: its own process, one session, one plug-in.

local function reload ()
	local format = os.getenv ("OVERDECK_RELOAD_FORMAT")
	od.load_session (reload_session)
	local route = Session:route_by_name ("Overdeck " .. format)
	local proc, monitor = route:nth_plugin (0), route:nth_plugin (1)
	od.require (not proc:isnil () and not monitor:isnil (), format .. " plug-in or monitor missing after reload")
	od.require_monitor_after_plugin (route, proc, monitor)
	od.check_eq (proc:display_name (), "Overdeck", format .. " plug-in after reload")

	-- The restore comes before the track's first cycle and its scale matches its
	-- parameters, so the reloaded plug-in sees no scale change: no marker notes. (A plug-in
	-- that missed the restore would play C Diatonic: 90 0 127, 91 0 127.)
	od.roll_past (Session:nominal_sample_rate ())
	od.check_eq (od.describe_events (od.monitor_events (monitor)), "[]", format .. " marker notes after reload")
	od.stop ()

	Session:save_state ("")

	-- The restored class is live: a new root alone gives the Harmonic Minor marker (13)
	-- on channel 2 and publishes F Harmonic Minor.
	od.set_choice (proc, "scaleRoot", 5)
	od.wait_until (function () return #od.monitor_events (monitor) >= 2 end, 32)
	od.wait_cycles (32) -- a second pair would show up here
	od.check_eq (od.describe_events (od.monitor_events (monitor)), "[90 5 127, 91 13 127]",
		format .. " marker notes for a new root after reload")
	local record = od.shared_state ()
	print (format .. " shared record after the new root: " .. record.json)
	od.check_eq (record.scaleRoot, 5, format .. " published scale root")
	od.check_eq (record.scaleClass, saved.scaleClass, format .. " published scale class (restored)")
end

---------------------------------------------------------------------------------------------
-- The first process: build, save, rewrite, start the reload, compare.

local function save_and_reload (format)
	local name = "reload-" .. format
	od.new_session (name)
	local track = od.add_midi_track ("Overdeck " .. format)
	-- The monitor is saved with the session and listens to the reloaded plug-in.
	local proc = od.insert_plugin_with_monitor (track, format)
	for id, index in pairs (saved) do od.set_choice (proc, id, index) end
	od.wait_cycles (32) -- some blocks, so that the plug-in takes up the scale
	Session:save_state ("")

	-- What the plug-in saved holds the parameters, and no page settings yet.
	local own = decode_state (format, stored[format].read (name), name .. "-own")
	od.check_eq (own.paramScaleRoot, tostring (saved.scaleRoot), format .. " saved paramScaleRoot")
	od.check_eq (own.paramScaleClass, tostring (saved.scaleClass), format .. " saved paramScaleClass")
	od.check_eq (own.sketchpadNodeIndex, tostring (saved.sketchpadNode), format .. " saved sketchpadNodeIndex")
	od.check_eq (own.chordName, nil, format .. " chord before the page settings")

	close_session ()

	-- The page settings go into the saved state.
	local own_file = od.work .. "/" .. name .. "-own.txt"
	local merged_file = od.work .. "/" .. name .. "-merged.txt"
	local _, ok = od.capture (od.quote (od.state_tool ()) .. " merge " .. format:lower () .. " " .. od.quote (own_file)
		.. " " .. od.quote (merged_file) .. " 2>&1")
	od.require (ok, "state tool cannot merge the " .. format .. " state")
	local merged_text = od.read_file (merged_file)
	stored[format].write (name, merged_text)
	local merged = decode_state (format, merged_text, name .. "-merged")
	od.require (merged.chordName and merged.sketchpadNodes and merged.tablature, "merged state lacks the page settings")

	-- Reload in a new process.
	od.reopen_in_new_process (this_script, name, format)

	-- What the reloaded plug-in saved: the same properties, in the same order.
	local resaved = decode_state (format, stored[format].read (name), name .. "-resaved")
	od.check_eq (table.concat (resaved.names, " "), table.concat (merged.names, " "), format .. " re-saved property names")
	for _, key in ipairs (merged.names) do
		od.check_eq (resaved[key], merged[key], format .. " re-saved " .. key)
	end
	-- Spelled out, so that a state tool that dropped them would not go unnoticed.
	od.check_eq (resaved.scaleName, "Harmonic Minor", format .. " re-saved scaleName")
	od.check_eq (resaved.root, tostring (saved.scaleRoot), format .. " re-saved root")
	od.check_eq (resaved.paramScaleRoot, tostring (saved.scaleRoot), format .. " re-saved paramScaleRoot")
	od.check_eq (resaved.paramScaleClass, tostring (saved.scaleClass), format .. " re-saved paramScaleClass")
	od.check_eq (resaved.sketchpadNodeIndex, tostring (saved.sketchpadNode), format .. " re-saved sketchpadNodeIndex")
	od.check_eq (resaved.chordName, "F#m7b5", format .. " re-saved chordName")
	od.check_eq (resaved.chordRoot, "6", format .. " re-saved chordRoot")
	od.check_eq (resaved.chordPitchClasses, tostring ((1 << 0) | (1 << 4) | (1 << 6) | (1 << 9)), format .. " re-saved chordPitchClasses")
	od.check ((resaved.sketchpadNodes or ""):find ('"ardour-node-2"', 1, true) ~= nil, format .. " re-saved second sketchpad node")
	od.check ((resaved.midiOutputsSettings or ""):find ('"overdeck-ardour-absent-b"', 1, true) ~= nil, format .. " re-saved output settings")
	print (string.format ("%s: re-saved state has %d properties", format, #resaved.names))
end

od.run (function ()
	if reload_session then return reload () end
	od.state_tool ()
	for _, format in ipairs ({ "LV2", "VST3" }) do save_and_reload (format) end
end)
