-- Ardour finds both bundles, inserts them on MIDI tracks and offers the plug-in's host
-- parameters for automation.
local od = dofile (os.getenv ("OVERDECK_ARDOUR_LIB"))

-- What Ardour shows for each format. Both formats carry the product name, not the
-- processor's own name. LV2 parameters are LV2 properties in plain units (a choice runs
-- from 0 to its last index); VST3 parameters are normalised, and the VST3 wrapper adds
-- the host bypass after the plug-in's own parameters.
local shown = {
	LV2 = { name = "Overdeck", plain = true, extra = {} },
	VST3 = { name = "Overdeck", plain = false, extra = { "Bypass" } },
}

local function check_parameters (format, proc)
	local list = od.automatable_parameters (proc)
	local expected = {}
	for _, p in ipairs (od.parameters) do expected[#expected + 1] = p.name end
	for _, name in ipairs (shown[format].extra) do expected[#expected + 1] = name end

	local names = {}
	for _, p in ipairs (list) do names[#names + 1] = p.name end
	od.check_eq (table.concat (names, " | "), table.concat (expected, " | "), format .. " automatable parameters")

	for i, want in ipairs (od.parameters) do
		local got = list[i]
		if got and got.name == want.name then
			local what = format .. " " .. want.name
			od.check_eq (got.property, shown[format].plain, what .. " is an LV2 property")
			od.check_eq (got.lower, 0, what .. " lower")
			if shown[format].plain then
				od.check_eq (got.upper, want.steps - 1, what .. " upper")
				od.check_near (got.normal, want.default, what .. " default")
			else
				od.check_eq (got.upper, 1, what .. " upper")
				od.check_near (got.normal, want.default / (want.steps - 1), what .. " default")
				od.check_eq (got.toggled, want.toggle, what .. " toggled")
			end
		end
	end
end

od.run (function ()
	od.new_session ("load")
	for _, format in ipairs ({ "LV2", "VST3" }) do
		local track = od.add_midi_track ("Overdeck " .. format)
		local proc = od.insert_plugin (track, format, 0)
		local insert = proc:to_insert ()
		local plugin = insert:plugin (0)

		od.check_eq (proc:display_name (), shown[format].name, format .. " name")
		od.check_eq (plugin:get_info ().creator, "Veltrane", format .. " maker")

		local ins, outs = insert:natural_input_streams (), insert:natural_output_streams ()
		od.check_eq (ins:n_audio (), 2, format .. " audio inputs")
		od.check_eq (outs:n_audio (), 2, format .. " audio outputs")
		od.check_eq (ins:n_midi (), 1, format .. " MIDI inputs")
		od.check_eq (outs:n_midi (), 1, format .. " MIDI outputs")

		check_parameters (format, proc)
		print (string.format ("%s: '%s' by %s inserted on '%s'", format, proc:display_name (),
			plugin:get_info ().creator, track:name ()))
	end
end)
