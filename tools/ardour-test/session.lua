-- Run by ardour7-lua after a prelude that defines `job` (see ArdourTest.cpp). Reports on
-- standard output, one fact per line, flushed at once: Ardour may crash on its way out.

local function report(...)
	io.stdout:write(table.concat({ ... }, " ") .. "\n")
	io.stdout:flush()
end

-- quit() does not stop a script, so a failure unwinds to the end of it.
local function fail(message)
	error({ message = message })
end

-- Every automatable control of a plug-in insert, by its label: the parameter's name for
-- VST3, the control port's lv2:name for LV2.
local function controlsOf(insert)
	local controls = {}
	local automatable = insert:to_automatable()
	for parameter in automatable:all_automatable_params():iter() do
		local control = automatable:automation_control(parameter, false)
		if not control:isnil() then
			controls[control:desc().label] = control
		end
	end
	return controls
end

local function findInsert(route)
	for i = 0, 16 do
		local processor = route:nth_plugin(i)
		if processor:isnil() then
			break
		end
		if processor:display_name() == "Tarnwick" or string.find(processor:name(), "Tarnwick", 1, true) then
			return processor
		end
	end
	return nil
end

local function reportControls(insert)
	local names = {}
	local controls = controlsOf(insert)
	for name in pairs(controls) do
		names[#names + 1] = name
	end
	table.sort(names)
	for _, name in ipairs(names) do
		report("VALUE", string.format("%.9g", controls[name]:get_value()), name)
	end
end

-- What the plug-in reports back to Ardour (an LV2's output control ports), by name.
local function reportOutputs(insert)
	local plugin = insert:to_insert():plugin(0)
	local control = 0
	for port = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_control(port) then
			if plugin:parameter_is_output(port) then
				-- Counts control ports, inputs and outputs alike.
				local value = ARDOUR.LuaAPI.get_processor_param(insert, control, true)
				report("OUTPUT", string.format("%.9g", value), plugin:parameter_label(port))
			end
			control = control + 1
		end
	end
end

-- Reports `what` once the session is on disk.
local function save(what)
	if Session:save_state("", false, false, false, false, false) ~= 0 then
		fail("cannot save the session")
	end
	report(what)
end

-- Lets the engine run a few cycles, in which the plug-in's announcements reach Ardour.
local function runCycles()
	for _ = 1, 20 do
		ARDOUR.LuaAPI.wait_for_process_callback(1, 1000)
	end
	ARDOUR.LuaAPI.usleep(100000)
end

local function main()
	AudioEngine:set_backend("None (Dummy)", "", "")
	AudioEngine:set_sample_rate(48000)

	if job.action == "create" then
		if not create_session(job.folder, job.name, 48000) then
			fail("cannot create the session")
		end
		local tracks = Session:new_audio_track(2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.max_order,
			ARDOUR.TrackMode.Normal, true)
		if tracks:size() ~= 1 then
			fail("cannot add the track")
		end
		-- Ardour connects a new track to the master bus in the background; an export plays only
		-- what the saved session has connected.
		local output = tracks:front():output()
		local function connected()
			return output:audio(0):connected() and output:audio(1):connected()
		end
		for _ = 1, 100 do
			if connected() then
				break
			end
			ARDOUR.LuaAPI.usleep(100000)
		end
		if not connected() then
			fail("the track's output never reached the master bus")
		end
		save("CREATED")
		return
	end

	if not load_session(job.folder, job.name) then
		fail("cannot load the session")
	end
	local route = Session:route_by_name("Signal")
	if route:isnil() then
		fail("the session has no track \"Signal\"")
	end

	if job.action == "insert" then
		local pluginType = job.format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
		local insert = ARDOUR.LuaAPI.new_plugin(Session, job.plugin, pluginType, "")
		if insert:isnil() then
			fail("Ardour does not find the " .. job.format .. " plug-in " .. job.plugin)
		end
		if route:add_processor_by_index(insert, 0, nil, true) ~= 0 then
			fail("cannot insert the plug-in")
		end
		runCycles()
		report("INSERTED")
		reportControls(insert)
		reportOutputs(insert)

		local plugin = insert:to_insert():plugin(0)
		if job.preset then
			local preset = plugin:preset_by_label(job.preset)
			if preset == nil or not plugin:load_preset(preset) then
				fail("cannot load the preset " .. job.preset)
			end
			report("PRESET", job.preset)
		end

		local controls = controlsOf(insert)
		for name, value in pairs(job.settings or {}) do
			if controls[name] == nil then
				fail("no control named " .. name)
			end
			controls[name]:set_value(value, PBD.GroupControlDisposition.NoGroup)
		end

		if job.automation then
			local control = controls[job.automation.name]
			if control == nil then
				fail("no control named " .. job.automation.name)
			end
			local list = control:alist()
			for _, point in ipairs(job.automation.points) do
				list:add(Temporal.timepos_t(point[1]), point[2], false, true)
			end
			control:set_automation_state(ARDOUR.AutoState.Play)
		end

		runCycles()
		report("LATENCY", route:signal_latency())
		report("SET")
		reportControls(insert)
		save("SAVED")
		return
	end

	if job.action == "inspect" then
		local insert = findInsert(route)
		if insert == nil then
			fail("the session has no Tarnwick insert")
		end
		runCycles()
		report("LOADED")
		reportControls(insert)
		-- As a user reopening the project and saving it.
		save("SAVED")
		return
	end

	fail("unknown action " .. tostring(job.action))
end

local ok, failure = pcall(main)
if not ok then
	report("ERROR", type(failure) == "table" and failure.message or tostring(failure))
end
if Session then
	close_session()
end
