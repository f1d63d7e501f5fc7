-- Shared helpers for the Ardour scenarios in tests/host/ardour/*.lua.
--
-- The runner (run-ardour-scenario.sh) starts every scenario as
--   ardour7-lua <scenario.lua>
-- with these variables set:
--   OVERDECK_ARDOUR_LIB   this file; a scenario loads it with dofile
--   OVERDECK_ARDOUR_WORK  an empty folder for the scenario's sessions
--   OVERDECK_LV2_URI      the plug-in's LV2 URI
--   OVERDECK_VST3_NAME    the name Ardour lists the scanned VST3 under
--   OVERDECK_SCENARIO     the scenario's name, used in the result line
--
-- A scenario calls od.run(function () ... end). run() prints exactly one line
--   OVERDECK-RESULT <scenario> PASS
-- or
--   OVERDECK-RESULT <scenario> FAIL <n> check(s) failed
-- and exits 0 or 1. ardour7-lua itself exits 0 after a Lua error, so the runner
-- needs both: the exit code and the PASS line.

local od = {}

local function env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", "environment variable " .. name .. " is not set")
	return value
end

od.lv2_uri = env ("OVERDECK_LV2_URI")
od.vst3_name = env ("OVERDECK_VST3_NAME")
od.work = env ("OVERDECK_ARDOUR_WORK")
od.scenario = env ("OVERDECK_SCENARIO")

-- The six host parameters in the order the plug-in declares them.
-- steps: number of values; default: index of the default value.
od.parameters = {
	{ id = "scaleRoot",     name = "Scale Root",     steps = 12, default = 0, toggle = false },
	{ id = "scaleClass",    name = "Scale Class",    steps = 7,  default = 1, toggle = false },
	{ id = "nextChord",     name = "Next Chord",     steps = 2,  default = 0, toggle = true },
	{ id = "rndAdjacent",   name = "Rnd Adjacent",   steps = 2,  default = 0, toggle = true },
	{ id = "rndPivot",      name = "Rnd Pivot",      steps = 2,  default = 0, toggle = true },
	{ id = "sketchpadNode", name = "Sketchpad Node", steps = 11, default = 0, toggle = false },
}

---------------------------------------------------------------------------------------------
-- Checks: a failed check is reported and counted; the scenario carries on so that one run
-- shows every mismatch. Use od.require for preconditions the rest cannot do without.

local failures = 0

function od.check (condition, message)
	if not condition then
		failures = failures + 1
		print ("CHECK FAILED: " .. message)
	end
	return condition
end

function od.check_eq (actual, expected, what)
	return od.check (actual == expected,
		string.format ("%s: expected %s, got %s", what, tostring (expected), tostring (actual)))
end

function od.check_near (actual, expected, what)
	return od.check (type (actual) == "number" and math.abs (actual - expected) < 1e-4,
		string.format ("%s: expected %s, got %s", what, tostring (expected), tostring (actual)))
end

function od.require (condition, message)
	if not condition then error (message, 2) end
	return condition
end

---------------------------------------------------------------------------------------------
-- Session, tracks, plug-ins

-- Selects the dummy backend (it works without audio hardware; it is not in
-- available_backends() but can be selected by name) and creates a session in the
-- scenario's work folder.
function od.new_session (name)
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	od.require (backend and not backend:isnil (), "cannot select the None (Dummy) backend")
	local session = create_session (od.work .. "/" .. name, name, 48000)
	od.require (session, "cannot create session " .. name)
	return session
end

-- Reopens a session saved with Session:save_state ("") after close_session ().
function od.load_session (name)
	local session = load_session (od.work .. "/" .. name, name)
	od.require (session, "cannot load session " .. name)
	return session
end

function od.add_midi_track (name)
	local midi = ARDOUR.DataType ("midi")
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (midi, 1), ARDOUR.ChanCount (midi, 1),
		false, ARDOUR.PluginInfo (), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true, false)
	od.require (tracks:size () == 1, "cannot add MIDI track " .. name)
	return tracks:front ()
end

function od.add_audio_track (name)
	local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	od.require (tracks:size () == 1, "cannot add audio track " .. name)
	return tracks:front ()
end

od.formats = {
	LV2 = { type = ARDOUR.PluginType.LV2, key = od.lv2_uri },
	VST3 = { type = ARDOUR.PluginType.VST3, key = od.vst3_name },
}

-- Instantiates the plug-in in the given format ("LV2" or "VST3") and inserts it into the
-- route at `position` (-1: after everything, i.e. post-fader). Returns the processor.
function od.insert_plugin (route, format, position)
	local f = od.require (od.formats[format], "unknown format " .. tostring (format))
	local proc = ARDOUR.LuaAPI.new_plugin (Session, f.key, f.type, "")
	od.require (not proc:isnil (), format .. " plug-in '" .. f.key .. "' is not known to Ardour")
	local rv = route:add_processor_by_index (proc, position or -1, nil, true)
	od.require (rv == 0, "cannot insert " .. format .. " plug-in into " .. route:name () .. " (" .. tostring (rv) .. ")")
	return proc
end

-- Ardour's bundled Lua MIDI monitor, e.g. placed after the plug-in to capture its output.
function od.insert_midi_monitor (route, position)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "ACE MIDI Monitor", ARDOUR.PluginType.Lua, "")
	od.require (not proc:isnil (), "ACE MIDI Monitor is not available")
	od.require (route:add_processor_by_index (proc, position or -1, nil, true) == 0, "cannot insert ACE MIDI Monitor")
	return proc
end

-- The route's processors, hidden ones included, in processing order.
function od.processors (route)
	local list = {}
	while true do
		local p = route:nth_processor (#list)
		if p:isnil () then return list end
		list[#list + 1] = p
	end
end

-- Requires the monitor to sit directly after the plug-in and before the route's fader. The
-- fader scales note-on velocities by its gain and drops note-ons while its gain is near
-- zero, and a new track's fader fades in from zero over its first cycles (0.965 after one
-- 1024-sample cycle): a monitor behind it reads Ardour's gain, not the plug-in's bytes.
function od.require_monitor_after_plugin (route, proc, monitor)
	local names, at = {}, {}
	for i, p in ipairs (od.processors (route)) do
		names[#names + 1] = p:display_name ()
		if p:sameinstance (proc) then at.plugin = i end
		if p:sameinstance (monitor) then at.monitor = i end
		if p:sameinstance (route:amp ()) then at.fader = i end
	end
	od.require (at.plugin and at.monitor and at.fader and at.monitor == at.plugin + 1 and at.fader > at.monitor,
		route:name () .. ": the MIDI monitor must follow the plug-in directly, before the fader; order is "
		.. table.concat (names, " | "))
end

-- The plug-in in the given format with a MIDI monitor right behind it, both ahead of the
-- fader. The monitor goes in first so that it already listens when the plug-in's first
-- blocks run; the plug-in then goes in before it. Returns the plug-in and the monitor.
function od.insert_plugin_with_monitor (route, format)
	local monitor = od.insert_midi_monitor (route, 0)
	local proc = od.insert_plugin (route, format, 0)
	od.require_monitor_after_plugin (route, proc, monitor)
	return proc, monitor
end

-- The automatable parameters Ardour offers for a plug-in processor, in Ardour's order,
-- leaving out the controls Ardour hides (LV2 free-wheeling/enable ports).
-- Each entry: name, param (Evoral.Parameter), control (AutomationControl), lower, upper,
-- normal (default), toggled, property (true for LV2 parameters exposed as properties).
function od.automatable_parameters (proc)
	local automatable = proc:to_automatable ()
	local list = {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () and control:name () ~= "hidden" then
			local desc = control:desc ()
			list[#list + 1] = {
				name = desc.label, param = param, control = control,
				lower = desc.lower, upper = desc.upper, normal = desc.normal, toggled = desc.toggled,
				-- Lua has no name for PluginPropertyAutomation; anything that is not a
				-- control port here is an LV2 property (patch:writable parameter).
				property = param:type () ~= ARDOUR.AutomationType.PluginAutomation,
			}
		end
	end
	return list
end

-- The entry of od.automatable_parameters for the parameter shown as `name`.
function od.find_parameter (proc, name)
	for _, p in ipairs (od.automatable_parameters (proc)) do
		if p.name == name then return p end
	end
	od.require (false, "no parameter " .. name)
end

-- A choice index in Ardour's units for that parameter: plain for LV2 properties,
-- normalised for VST3 (steps = number of choices).
function od.choice_value (p, index, steps)
	if p.property then return index end
	return index / (steps - 1)
end

-- Sets a choice parameter (by its od.parameters id) to `index` through its control.
function od.set_choice (proc, id, index)
	for _, want in ipairs (od.parameters) do
		if want.id == id then
			local p = od.find_parameter (proc, want.name)
			p.control:set_value (od.choice_value (p, index, want.steps), PBD.GroupControlDisposition.NoGroup)
			return
		end
	end
	od.require (false, "unknown parameter " .. tostring (id))
end

---------------------------------------------------------------------------------------------
-- ACE MIDI Monitor keeps its last events in its shared memory: an int with the ring slot
-- written last, then 60 slots of 3 ints (status, data1, data2; -1 for never written).

local monitor_slots = 60

-- The events a monitor (from od.insert_midi_monitor) holds, oldest first, as {b1, b2, b3}.
function od.monitor_events (monitor)
	local shmem = monitor:to_insert ():plugin (0):to_luaproc ():shmem ()
	local last = shmem:atomic_get_int (0)
	local ring = shmem:to_int (1):array ()
	local events = {}
	for n = 1, monitor_slots do
		local base = ((last + n - 1) % monitor_slots) * 3 -- from the slot after the last one written
		if ring[base + 1] ~= -1 then
			events[#events + 1] = { ring[base + 1], ring[base + 2], ring[base + 3] }
		end
	end
	return events
end

-- "90 2 127, 91 7 127" style text of such a list, for messages and comparisons.
function od.describe_events (events)
	local parts = {}
	for _, e in ipairs (events) do parts[#parts + 1] = string.format ("%02X %d %d", e[1], e[2], e[3]) end
	return "[" .. table.concat (parts, ", ") .. "]"
end

---------------------------------------------------------------------------------------------
-- Engine cycles and transport. Waits count the engine's cycles, not seconds: the plug-in's
-- events come out in given cycles, and under CPU load a second holds far fewer of them.
-- The wall-time limits only catch an engine that stopped running.

-- Waits until condition () holds or the engine has run `cycles` more cycles; returns
-- whether the condition holds.
function od.wait_until (condition, cycles, seconds)
	local start = AudioEngine:processed_samples ()
	local samples = cycles * Session:get_block_size ()
	local polls, max_polls = 0, (seconds or 60) * 100
	while not condition () do
		if AudioEngine:processed_samples () - start >= samples then return condition () end
		od.require (polls < max_polls, string.format ("the engine ran fewer than %d cycles in %d s", cycles, seconds or 60))
		ARDOUR.LuaAPI.usleep (10000); polls = polls + 1
	end
	return true
end

function od.wait_cycles (cycles, seconds)
	od.wait_until (function () return false end, cycles, seconds)
end

-- Starts the transport and waits until it has passed `sample`; leaves it rolling, so that
-- a monitor read next does not hold what Ardour sends through the track on stopping
-- (note-offs for the marker notes still on). Returns the transport position.
function od.roll_past (sample, seconds)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	local polls, max_polls = 0, (seconds or 60) * 100
	while Session:transport_sample () <= sample and polls < max_polls do
		ARDOUR.LuaAPI.usleep (10000); polls = polls + 1
	end
	local position = Session:transport_sample ()
	od.require (Session:transport_rolling () and position > sample,
		string.format ("transport does not pass %d (at %d)", sample, position))
	return position
end

function od.stop ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
end

---------------------------------------------------------------------------------------------
-- Files and helper programs

function od.read_file (path)
	local f = od.require (io.open (path, "rb"), "cannot read " .. path)
	local text = f:read ("a")
	f:close ()
	return text
end

function od.write_file (path, text)
	local f = od.require (io.open (path, "wb"), "cannot write " .. path)
	f:write (text)
	f:close ()
end

function od.quote (text)
	return "'" .. tostring (text):gsub ("'", "'\\''") .. "'"
end

-- Runs a shell command; returns its standard output and whether it exited with 0.
function od.capture (command)
	local p = od.require (io.popen (command, "r"), "cannot run " .. command)
	local output = p:read ("a")
	local ok = p:close ()
	return output, ok == true
end

-- The published scale record as a table of its numeric fields (changeCounter, scaleRoot,
-- scaleClass, chordRoot, ...), read with overdeck-shared-state (OVERDECK_SHARED_STATE_READER).
function od.shared_state ()
	local reader = od.require (os.getenv ("OVERDECK_SHARED_STATE_READER"), "OVERDECK_SHARED_STATE_READER is not set")
	local output, ok = od.capture (od.quote (reader) .. " 2>&1")
	od.require (ok, "overdeck-shared-state failed: " .. output)
	local record = { json = output }
	for key, value in output:gmatch ('"(%w+)":(-?[%d.]+)') do record[key] = tonumber (value) end
	return record
end

---------------------------------------------------------------------------------------------
-- The plug-in's state in a saved session. Ardour's Lua cannot hand a state to a VST3 or LV2
-- plug-in, so a scenario that needs one saves the session, rewrites the stored state with
-- the state tool (OVERDECK_STATE_TOOL) and reopens the session in a new process
-- (od.reopen_in_new_process).

function od.session_file (name) return od.work .. "/" .. name .. "/" .. name .. ".ardour" end

-- Per format, read (name) and write (name, text) of the stored text of the session's one
-- plug-in state, in the form the state tool reads (see ArdourStateTool.cpp).
od.stored_state = {
	-- <vst3 ...><chunk>base64</chunk></vst3> inside the plug-in's <Processor>.
	VST3 = {
		read = function (name)
			local xml = od.read_file (od.session_file (name))
			return od.require (xml:match ("<vst3 [^>]*>.-<chunk>([^<]*)</chunk>"), "no VST3 chunk in " .. name)
		end,
		write = function (name, text)
			local xml = od.read_file (od.session_file (name))
			local replaced, n = xml:gsub ("(<vst3 [^>]*>.-<chunk>)[^<]*(</chunk>)",
				function (head, tail) return head .. text .. tail end)
			od.require (n == 1, "cannot replace the VST3 chunk in " .. name)
			od.write_file (od.session_file (name), replaced)
		end,
	},
	-- plugins/<processor id>/<state-dir>/state.ttl, with the state as the
	-- "<plug-in URI>:StateString" property.
	LV2 = {
		path = function (name)
			local xml = od.read_file (od.session_file (name))
			local id = od.require (xml:match ('<Processor id="(%d+)"[^>]*type="lv2"'), "no LV2 processor in " .. name)
			local dir = od.require (xml:match ('<lv2 [^>]*state%-dir="([^"]+)"'), "no LV2 state folder in " .. name)
			return od.work .. "/" .. name .. "/plugins/" .. id .. "/" .. dir .. "/state.ttl"
		end,
	},
}
local state_key = ":StateString> \""
od.stored_state.LV2.read = function (name)
	local ttl = od.read_file (od.stored_state.LV2.path (name))
	local from = od.require (ttl:find (state_key, 1, true), "no StateString in the LV2 state of " .. name)
	return ttl:match ('^([^"]*)"', from + #state_key)
end
od.stored_state.LV2.write = function (name, text)
	local path = od.stored_state.LV2.path (name)
	local ttl = od.read_file (path)
	local from = od.require (ttl:find (state_key, 1, true), "no StateString in " .. path)
	local value_start = from + #state_key
	local value_end = ttl:find ('"', value_start, true)
	od.write_file (path, ttl:sub (1, value_start - 1) .. text .. ttl:sub (value_end))
end

function od.state_tool ()
	local tool = os.getenv ("OVERDECK_STATE_TOOL")
	return od.require (tool and tool ~= "" and tool, "OVERDECK_STATE_TOOL is not set")
end

-- The plug-in state's properties (name -> value text, plus an ordered list of names),
-- decoded by the state tool.
function od.decode_state (format, text, label)
	local file = od.work .. "/" .. label .. ".txt"
	od.write_file (file, text)
	local output, ok = od.capture (od.quote (od.state_tool ()) .. " dump " .. format:lower () .. " " .. od.quote (file) .. " 2>/dev/null")
	od.require (ok, "cannot decode " .. label)
	local props = { names = {} }
	for line in output:gmatch ("[^\n]+") do
		local key, value = line:match ("^([^=]+)=(.*)$")
		if key then props[key] = value; props.names[#props.names + 1] = key end
	end
	return props
end

-- Runs `script` again in a new ardour7-lua process, with OVERDECK_RELOAD_SESSION set to
-- `session` and OVERDECK_RELOAD_FORMAT to `format`; the process reports as
-- "<scenario>.<format>-reload". Prints its output indented, checks that it passed and
-- returns whether it did.
function od.reopen_in_new_process (script, session, format)
	local lua = os.getenv ("OVERDECK_ARDOUR_LUA") or "ardour7-lua"
	local result = od.scenario .. "." .. format .. "-reload"
	local output, ok = od.capture ("OVERDECK_RELOAD_SESSION=" .. od.quote (session)
		.. " OVERDECK_RELOAD_FORMAT=" .. format
		.. " OVERDECK_SCENARIO=" .. od.quote (result)
		.. " " .. od.quote (lua) .. " " .. od.quote (script) .. " < /dev/null 2>&1")
	for line in output:gmatch ("[^\n]+") do print ("  [reload " .. format .. "] " .. line) end
	local passed = od.check (ok, format .. " reload process failed")
	return od.check (output:find ("OVERDECK-RESULT " .. result .. " PASS", 1, true) ~= nil,
		format .. " reload process reports PASS") and passed
end

---------------------------------------------------------------------------------------------

-- Runs the scenario body, closes the session, prints the result line and exits.
function od.run (body)
	local ok, err = xpcall (body, debug.traceback)
	if not ok then
		failures = failures + 1
		print ("ERROR: " .. tostring (err))
	end
	pcall (close_session) -- nothing to close when the body failed before creating a session
	if failures == 0 then
		print ("OVERDECK-RESULT " .. od.scenario .. " PASS")
		os.exit (0)
	end
	print (string.format ("OVERDECK-RESULT %s FAIL %d check(s) failed", od.scenario, failures))
	os.exit (1)
end

return od
