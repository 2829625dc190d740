// The catalog's category panel: all and licensed entries, delivery kinds, and the three-level tree with
// counts and its own search; a 54-pixel rail when collapsed that opens while hovered.
import { useEffect, useRef, useState } from "react";

import { useOverflowScroll } from "../../flows/overflowScroll";
import { Icon, type IconName } from "../../icons";
import { catalogTexts as texts } from "../../texts";
import { emptyFilter, type CatalogCounts, type CatalogFilter, type CatalogTab, type DeliveryFilter, type TreeSchool } from "./catalogModel";

// A tree label that scrolls sideways when it does not fit, 350 ms into a hover.
function Label({ text }: { text: string }) {
  const scroll = useOverflowScroll(350);
  return (
    <span className="catalog-tree__label overflow-scroll" {...scroll}>
      <span className="overflow-scroll__text">{text}</span>
    </span>
  );
}

interface PanelProps {
  collapsed: boolean;
  onToggle: () => void;
  tree: TreeSchool[];
  filter: CatalogFilter;
  tab: CatalogTab;
  counts: CatalogCounts;
  allCount: number;
  filterActive: boolean;
  onFilter: (filter: CatalogFilter) => void;
  onTab: (tab: CatalogTab) => void;
}

export function CategoryPanel(props: PanelProps) {
  const { tree, filter, counts, onFilter } = props;
  const [hovered, setHovered] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [treeSearch, setTreeSearch] = useState("");
  const initialised = useRef(false);
  const open = !props.collapsed || hovered;

  useEffect(() => {
    if (initialised.current || tree.length === 0 || counts.total === 0) return;
    initialised.current = true;
    const withGames = tree.filter((school) => school.count > 0).map((school) => school.name);
    setExpanded(new Set(withGames.length > 0 ? withGames : [tree[0]!.name]));
  }, [tree, counts.total]);

  const needle = treeSearch.trim().toLowerCase();
  const matches = (text: string) => text.toLowerCase().includes(needle);
  const visibleTree = needle
    ? tree
        .map((school) => ({
          ...school,
          majors: school.majors
            .map((major) => ({ ...major, courses: matches(major.name) || matches(school.name) ? major.courses : major.courses.filter((c) => matches(c.name)) }))
            .filter((major) => matches(school.name) || matches(major.name) || major.courses.length > 0),
        }))
        .filter((school) => matches(school.name) || school.majors.length > 0)
    : tree;

  const selectSchool = (name: string) => {
    const same = filter.school === name;
    onFilter({ ...filter, school: same && !filter.major && !filter.course ? "" : name, major: "", course: "" });
    setExpanded((set) => new Set(set).add(name));
  };
  const selectMajor = (school: string, major: string) => {
    const same = filter.school === school && filter.major === major;
    onFilter({ ...filter, school, major: same && !filter.course ? "" : major, course: "" });
    setExpanded((set) => new Set(set).add(school).add(`${school}\0${major}`));
  };
  const selectCourse = (school: string, major: string, course: string) => {
    onFilter({ ...filter, school, major, course: filter.course === course && filter.major === major ? "" : course });
  };
  const toggleDelivery = (delivery: DeliveryFilter) =>
    onFilter({ ...filter, delivery: filter.delivery === delivery ? "all" : delivery });
  // The collapsed rail's shortcuts: glyph, name, action.
  const railEntries: Array<[IconName, string, () => void]> = [
    [
      "grid",
      texts.allResources,
      () => {
        onFilter(emptyFilter);
        props.onTab("all");
      },
    ],
    ["star", texts.tabMine, () => props.onTab("mine")],
    ["cube", texts.desktopApps, () => toggleDelivery("launcher_app")],
    ["globe", texts.webCourses, () => toggleDelivery("web_course")],
  ];
  const share = Math.min(100, Math.round((counts.mine / Math.max(1, props.allCount)) * 100));

  return (
    <aside
      className={`catalog-panel${open ? "" : " catalog-panel--rail"}`}
      aria-label={texts.categories}
      onMouseEnter={() => props.collapsed && setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div className="catalog-panel__head">
        {open ? <span className="catalog-panel__heading">{texts.categories}</span> : null}
        {props.filterActive && open ? (
          <button type="button" className="icon-button" aria-label={texts.resetCategory} data-hint={texts.resetCategory} onClick={() => onFilter({ ...filter, school: "", major: "", course: "", delivery: "all" })}>
            <Icon name="reset" />
          </button>
        ) : null}
        <button
          type="button"
          className="icon-button"
          aria-label={props.collapsed ? texts.pinPanel : texts.collapsePanel}
          data-hint={props.collapsed ? texts.pinPanel : texts.collapsePanel}
          onClick={() => {
            setHovered(false);
            props.onToggle();
          }}
        >
          <Icon name={props.collapsed ? "panel-open" : "panel-close"} />
        </button>
      </div>
      {open ? (
        <div className="catalog-panel__body">
          <button
            type="button"
            className={`catalog-panel__entry${props.tab === "all" && !props.filterActive ? " catalog-panel__entry--active" : ""}`}
            onClick={() => {
              onFilter(emptyFilter);
              props.onTab("all");
            }}
          >
            {texts.allResources}
            <span>{counts.total}</span>
          </button>
          <button
            type="button"
            className={`catalog-panel__entry${props.tab === "mine" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => props.onTab("mine")}
          >
            {texts.tabMine}
            <span>{counts.mine}</span>
          </button>
          <p className="catalog-panel__group">{texts.resourceTypes}</p>
          <button
            type="button"
            aria-pressed={filter.delivery === "launcher_app"}
            className={`catalog-panel__entry${filter.delivery === "launcher_app" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => toggleDelivery("launcher_app")}
          >
            {texts.desktopApps}
            <span>{counts.desktop}</span>
          </button>
          <button
            type="button"
            aria-pressed={filter.delivery === "web_course"}
            className={`catalog-panel__entry${filter.delivery === "web_course" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => toggleDelivery("web_course")}
          >
            {texts.webCourses}
            <span>{counts.web}</span>
          </button>
          <p className="catalog-panel__group">{texts.tree}</p>
          <div className="catalog-panel__search">
            <input
              type="search"
              value={treeSearch}
              placeholder={texts.treeSearch}
              aria-label={texts.treeSearch}
              onChange={(event) => setTreeSearch(event.target.value)}
            />
            {treeSearch ? (
              <button type="button" className="icon-button" aria-label={texts.clearTreeSearch} data-hint={texts.clearTreeSearch} onClick={() => setTreeSearch("")}>
                ×
              </button>
            ) : null}
          </div>
          {visibleTree.length === 0 ? <p className="catalog-panel__empty">{texts.noCategories}</p> : null}
          <ul className="catalog-tree">
            {visibleTree.map((school) => {
              const schoolOpen = needle !== "" || expanded.has(school.name);
              return (
                <li key={school.name}>
                  <button
                    type="button"
                    className={`catalog-tree__node${school.count === 0 ? " catalog-tree__node--dim" : ""}${filter.school === school.name && !filter.major ? " catalog-tree__node--active" : ""}`}
                    aria-expanded={schoolOpen}
                    onClick={() => selectSchool(school.name)}
                  >
                    <Label text={school.name} />
                    <span>{school.count}</span>
                  </button>
                  {schoolOpen ? (
                    <ul>
                      {school.majors.map((major) => {
                        const majorOpen = needle !== "" || expanded.has(`${school.name}\0${major.name}`);
                        return (
                          <li key={major.name}>
                            <button
                              type="button"
                              className={`catalog-tree__node catalog-tree__node--major${major.count === 0 ? " catalog-tree__node--dim" : ""}${filter.school === school.name && filter.major === major.name && !filter.course ? " catalog-tree__node--active" : ""}`}
                              aria-expanded={majorOpen}
                              onClick={() => selectMajor(school.name, major.name)}
                            >
                              <Label text={major.name} />
                              <span>{major.count}</span>
                            </button>
                            {majorOpen ? (
                              <ul>
                                {major.courses.map((course, index) => (
                                  <li key={course.name}>
                                    <button
                                      type="button"
                                      className={`catalog-tree__node catalog-tree__node--course${course.count === 0 ? " catalog-tree__node--dim" : ""}${filter.course === course.name && filter.major === major.name ? " catalog-tree__node--active" : ""}`}
                                      onClick={() => selectCourse(school.name, major.name, course.name)}
                                    >
                                      <em>{String(index + 1).padStart(2, "0")}</em>
                                      <Label text={course.name} />
                                      <span>{course.count}</span>
                                    </button>
                                  </li>
                                ))}
                              </ul>
                            ) : null}
                          </li>
                        );
                      })}
                    </ul>
                  ) : null}
                </li>
              );
            })}
          </ul>
          <div className="catalog-panel__footer">
            <span>{texts.opened}</span>
            <span>{texts.openedCount(counts.mine, Math.max(1, props.allCount))}</span>
            <div className="catalog-panel__bar">
              <div className="catalog-panel__fill" style={{ width: `${share}%` }} />
            </div>
          </div>
        </div>
      ) : (
        <div className="catalog-panel__rail">
          {railEntries.map(([icon, label, run]) => (
            <button key={label} type="button" className="icon-button" aria-label={label} data-hint={label} onClick={run}>
              <Icon name={icon} />
            </button>
          ))}
        </div>
      )}
    </aside>
  );
}
