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
-- A MIDI monitor that also keeps where each event came: ACE MIDI Monitor keeps no times.
-- A Lua DSP of our own, the text below. Ardour makes Lua DSPs only from the scripts it
-- finds on its search path, which it reads once, at the first look-up; so a scenario calls
-- od.install_timed_midi_monitor () first thing, which writes the script into the user
-- scripts folder of Ardour's configuration (in the scenario's own HOME). The monitor passes
-- everything on and appends each event to its shared memory: an int with the number of
-- events kept, then up to 1024 slots of 4 ints (status, data1, data2, timeline sample).
-- The sample is the transport position of the cycle plus the event's offset in it.

od.timed_monitor_name = "Overdeck Timed MIDI Monitor"
local timed_monitor_slots = 1024

local timed_monitor_script = [==[
ardour {
	["type"] = "dsp",
	name = "]==] .. od.timed_monitor_name .. [==[",
	category = "Visualization",
	license = "MIT",
	author = "Overdeck tests",
	description = [=[Passes MIDI on and keeps each event with its timeline sample.]=]
}

local slots = ]==] .. timed_monitor_slots .. [==[

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (1 + slots * 4)
	self:shmem ():atomic_set_int (0, 0)
end

function dsp_configure (ins, outs)
	n_out = outs
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib == ARDOUR.ChanMapping.Invalid then return end
	local count = self:shmem ():atomic_get_int (0)
	local kept = self:shmem ():to_int (1):array ()
	local cycle = Session:transport_sample ()
	for _, e in ipairs (bufs:get_midi (ib):table ()) do
		if count < slots then
			local bytes, size = e:buffer ():array (), e:size ()
			local base = count * 4
			kept[base + 1] = bytes[1]
			kept[base + 2] = size > 1 and bytes[2] or 0
			kept[base + 3] = size > 2 and bytes[3] or 0
			kept[base + 4] = cycle + e:time ()
			count = count + 1
		end
	end
	self:shmem ():atomic_set_int (0, count)
end
]==]

function od.install_timed_midi_monitor ()
	local dir = ARDOUR.user_config_directory (-1) .. "/scripts"
	local _, ok = od.capture ("mkdir -p " .. od.quote (dir))
	od.require (ok, "cannot create " .. dir)
	od.write_file (dir .. "/overdeck_timed_midi_monitor.lua", timed_monitor_script)
end

function od.insert_timed_midi_monitor (route, position)
	local proc = ARDOUR.LuaAPI.new_luaproc (Session, od.timed_monitor_name)
	od.require (not proc:isnil (), od.timed_monitor_name .. " is not available (od.install_timed_midi_monitor () first?)")
	od.require (route:add_processor_by_index (proc, position or -1, nil, true) == 0, "cannot insert " .. od.timed_monitor_name)
	return proc
end

-- Like od.insert_plugin_with_monitor, with the timed monitor.
function od.insert_plugin_with_timed_monitor (route, format)
	local monitor = od.insert_timed_midi_monitor (route, 0)
	local proc = od.insert_plugin (route, format, 0)
	od.require_monitor_after_plugin (route, proc, monitor)
	return proc, monitor
end

-- The events a timed monitor holds, in the order it saw them, as {b1, b2, b3, at = sample}.
function od.timed_monitor_events (monitor)
	local shmem = monitor:to_insert ():plugin (0):to_luaproc ():shmem ()
	local count = shmem:atomic_get_int (0)
	local kept = shmem:to_int (1):array ()
	local events = {}
	for n = 0, count - 1 do
		local base = n * 4
		events[#events + 1] = { kept[base + 1], kept[base + 2], kept[base + 3], at = kept[base + 4] }
	end
	return events
end

-- "92 60 100 @24000, ..." style text of such a list.
function od.describe_timed_events (events)
	local parts = {}
	for _, e in ipairs (events) do parts[#parts + 1] = string.format ("%02X %d %d @%d", e[1], e[2], e[3], e.at) end
	return "[" .. table.concat (parts, ", ") .. "]"
end

---------------------------------------------------------------------------------------------
-- A MIDI region with notes. Ardour's Lua has no call that makes a MIDI source, but bouncing
-- a range of an empty MIDI track without processing (nil endpoint) gives a region of that
-- length on a new, writable MIDI source; its model then takes the notes.
-- position and length in samples; notes: { { key = 60, at = <quarters from the region's
-- start>, length = <quarters>, velocity = 100, channel = 0 (0-based) }, ... }, quarters
-- rounded to the tick (Temporal.ticks_per_beat a quarter). Returns the region.

local function beats (quarters)
	local ticks = math.floor (quarters * Temporal.ticks_per_beat + 0.5)
	return Temporal.Beats (ticks // Temporal.ticks_per_beat, ticks % Temporal.ticks_per_beat)
end
od.beats = beats

function od.add_midi_region (track, name, position, length, notes)
	local region = track:bounce_range (position, position + length, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, name)
	od.require (not region:isnil () and not region:to_midiregion ():isnil (), "cannot make a MIDI region on " .. track:name ())
	track:playlist ():add_region (region, Temporal.timepos_t (position), 1, false)
	local model = region:to_midiregion ():midi_source (0):model ()
	local command = model:new_note_diff_command ("add notes")
	for _, n in ipairs (notes) do
		command:add (ARDOUR.LuaAPI.new_noteptr (n.channel or 0, beats (n.at), beats (n.length), n.key, n.velocity or 100))
	end
	model:apply_command (Session, command)
	return region
end

-- The notes of a MIDI region's model as "key@beats:ticks+beats:ticks/channel/velocity" text.
function od.describe_region_notes (region)
	local parts = {}
	for n in ARDOUR.LuaAPI.note_list (region:to_midiregion ():model ()):iter () do
		parts[#parts + 1] = string.format ("%d@%s+%s/%d/%d", n:note (), tostring (n:time ()), tostring (n:length ()), n:channel (), n:velocity ())
	end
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

-- The stored text of a plug-in state with one more property (or a property replaced), for
-- a property the state tool has no command for. The state is a juce::ValueTree in JUCE's
-- binary form: the type name (NUL-terminated), a compressed int with the number of
-- properties, each property as its name and a var (a compressed int with the number of
-- bytes, a marker byte, the data), then the children. The property goes in after the last
-- one (where the plug-in writes it); everything else stays byte for byte. The state tool's
-- dump (od.decode_state) reads the result back.

local juce_base64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
local std_base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

-- juce::MemoryBlock::toBase64Encoding: "<size>." then 6 bits a character, low bits first.
local function juce_base64_decode (text)
	local size, chars = text:match ("^%s*(%d+)%.([^%s]*)%s*$")
	od.require (size, "not a JUCE base64 text")
	local bytes, acc, bits = {}, 0, 0
	for c in chars:gmatch (".") do
		local v = od.require (juce_base64:find (c, 1, true), "bad JUCE base64 character " .. c) - 1
		acc = acc | (v << bits); bits = bits + 6
		while bits >= 8 do bytes[#bytes + 1] = string.char (acc & 0xff); acc = acc >> 8; bits = bits - 8 end
	end
	local data = table.concat (bytes)
	od.require (#data >= tonumber (size), "JUCE base64 text shorter than its size")
	return data:sub (1, tonumber (size))
end

local function juce_base64_encode (data)
	local chars, acc, bits = {}, 0, 0
	for i = 1, #data do
		acc = acc | (data:byte (i) << bits); bits = bits + 8
		while bits >= 6 do chars[#chars + 1] = juce_base64:sub ((acc & 63) + 1, (acc & 63) + 1); acc = acc >> 6; bits = bits - 6 end
	end
	if bits > 0 then chars[#chars + 1] = juce_base64:sub ((acc & 63) + 1, (acc & 63) + 1) end
	return tostring (#data) .. "." .. table.concat (chars)
end

local function base64_decode (text)
	local bytes, acc, bits = {}, 0, 0
	for c in text:gsub ("%s", ""):gsub ("=+$", ""):gmatch (".") do
		local v = od.require (std_base64:find (c, 1, true), "bad base64 character " .. c) - 1
		acc = (acc << 6) | v; bits = bits + 6
		if bits >= 8 then bits = bits - 8; bytes[#bytes + 1] = string.char ((acc >> bits) & 0xff) end
	end
	return table.concat (bytes)
end

local function base64_encode (data)
	local out = {}
	for i = 1, #data, 3 do
		local a, b, c = data:byte (i, i + 2)
		local n = (a << 16) | ((b or 0) << 8) | (c or 0)
		for k = 0, 3 do
			if k <= #data - i + 1 then
				local v = (n >> (18 - 6 * k)) & 63
				out[#out + 1] = std_base64:sub (v + 1, v + 1)
			else
				out[#out + 1] = "="
			end
		end
	end
	return table.concat (out)
end

-- juce::OutputStream::writeCompressedInt / readCompressedInt.
local function compressed_int (value)
	local magnitude, bytes = math.abs (value), {}
	while magnitude > 0 do bytes[#bytes + 1] = string.char (magnitude & 0xff); magnitude = magnitude >> 8 end
	return string.char (#bytes | (value < 0 and 0x80 or 0)) .. table.concat (bytes)
end

local function read_compressed_int (data, at)
	local head = data:byte (at)
	local n, value = head & 0x7f, 0
	for k = n, 1, -1 do value = (value << 8) | data:byte (at + k) end
	return (head & 0x80) ~= 0 and -value or value, at + 1 + n
end

local function read_text (data, at)
	local nul = od.require (data:find ("\0", at, true), "unterminated text in the state")
	return data:sub (at, nul - 1), nul + 1
end

-- The value tree at the start of `data` with a string property set; returns the new bytes
-- and where the old tree ended in `data`.
local function tree_with_property (data, name, value)
	local _, at = read_text (data, 1)
	local type_end = at
	local count, props_start = read_compressed_int (data, at)
	at = props_start
	local kept, replaced = {}, false
	for _ = 1, count do
		local from = at
		local key
		key, at = read_text (data, at)
		local size
		size, at = read_compressed_int (data, at)
		at = at + size
		if key == name then replaced = true else kept[#kept + 1] = data:sub (from, at - 1) end
	end
	-- The children: a count, and (none in the plug-in's state) the trees.
	local children, after = read_compressed_int (data, at)
	od.require (children == 0, "the state has child trees; not handled")
	local var = "\5" .. value .. "\0" -- string marker, UTF-8, NUL
	kept[#kept + 1] = name .. "\0" .. compressed_int (#var) .. var
	local tree = data:sub (1, type_end - 1) .. compressed_int (count + (replaced and 0 or 1)) .. table.concat (kept) .. data:sub (at, after - 1)
	return tree, after
end

-- Ardour's VST3 container (see ArdourStateTool.cpp): 40 bytes of header, the offset of the
-- chunk list, the chunks, then "List", a count and per chunk its id, offset and size. The
-- "Comp" chunk starts with the plug-in state; the wrapper's private data follows it.
local function vst3_with_property (bytes, name, value)
	od.require (bytes:sub (1, 4) == "VST3", "not a VST3 container")
	local list_offset = string.unpack ("<i8", bytes, 41)
	od.require (bytes:sub (list_offset + 1, list_offset + 4) == "List", "no chunk list in the VST3 container")
	local count = string.unpack ("<i4", bytes, list_offset + 5)
	local chunks, found = {}, false
	for k = 0, count - 1 do
		local entry = list_offset + 9 + k * 20
		local id = bytes:sub (entry, entry + 3)
		local offset, size = string.unpack ("<i8<i8", bytes, entry + 4)
		local chunk = bytes:sub (offset + 1, offset + size)
		if id == "Comp" then
			local tree, after = tree_with_property (chunk, name, value)
			chunk = tree .. chunk:sub (after)
			found = true
		end
		chunks[#chunks + 1] = { id = id, data = chunk }
	end
	od.require (found, "no Comp chunk in the VST3 container")
	local out, places, at = { bytes:sub (1, 40), "" }, {}, 48
	for _, c in ipairs (chunks) do
		places[#places + 1] = { at, #c.data }
		out[#out + 1] = c.data
		at = at + #c.data
	end
	out[2] = string.pack ("<i8", at)
	out[#out + 1] = "List" .. string.pack ("<i4", #chunks)
	for i, c in ipairs (chunks) do out[#out + 1] = c.id .. string.pack ("<i8<i8", places[i][1], places[i][2]) end
	return table.concat (out)
end

function od.state_with_property (format, text, name, value)
	if format == "LV2" then
		local data = juce_base64_decode (text)
		local tree, after = tree_with_property (data, name, value)
		return juce_base64_encode (tree .. data:sub (after))
	end
	od.require (format == "VST3", "unknown format " .. tostring (format))
	return base64_encode (vst3_with_property (base64_decode (text), name, value))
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
