import { useMemo } from "react";
import { useCommandState } from "./commandState";

export interface Tag {
  id: number;
  name: string;
  color: string;
  organization_id?: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface TagsApi {
  loading: boolean;
  error: string | null;
  getTags(): Promise<Tag[]>;
  createTag(tag: { name: string; color?: string }): Promise<Tag>;
  deleteTag(tagId: number): Promise<boolean>;
}

// The page's tag data: list, create and delete the organization's tags.
export function useTags(): TagsApi {
  const { loading, error, run } = useCommandState();

  const operations = useMemo(() => {
    return {
      getTags: () => run<Tag[]>("get_organization_tags", {}, "Error fetching tags:", () => []),
      createTag: ({ name, color }: { name: string; color?: string }) =>
        run<Tag>("create_tag", color === undefined ? { name } : { name, color }, "Error creating tag:"),
      deleteTag: (tagId: number) => run<boolean>("delete_tag", { tagId }, "Error deleting tag:"),
    };
  }, [run]);

  return { loading, error, ...operations };
}
